#include <gtest/gtest.h>

#include "log/LogBook.h"
#include "shell/Resilience.h"
#include "support/FakeGXPClient.h"
#include "support/RecordingView.h"

namespace {

TEST(ResilienceTest, ShowInstancesFromInstanceTexts) {
  struct Case {
    const char* text;
    bool txrx;
    int mode;
    const char* label;
    const char* colour;
    unsigned others;
  };
  const Case cases[] = {
      {"101T,102R", false, kDriverModeRxOnly, "TxRx instance running on workstation 101", "GREY",
       1},
      {"101T,102R", true, kDriverModeTxRx, "RxOnly instance running on workstation 102", "GREY", 1},
      {"102R,101T", false, kDriverModeJustStarted, "RxOnly instance running on workstation 102",
       "GREY", 1},
      {"101T,102R,103B", false, kDriverModeRxOnly, "TxRx instance running on workstation 101",
       "GREY", 2},
      {"101T", true, kDriverModeTxRx, "1 TxRx, 0 RxOnly, 0 Broken instances", "RED", 0},
      {"101T,102R,103R", true, kDriverModeTxRx, "1 TxRx, 2 RxOnly, 0 Broken instances", "RED", 2},
      {"", true, kDriverModeTxRx, "0 TxRx, 0 RxOnly, 0 Broken instances", "RED", 0},
      // Entries without a three-digit workstation, or with an unknown state, count for nothing.
      {"101T,R,1xR,102Q,,102xxR", false, kDriverModeRxOnly,
       "TxRx instance running on workstation 101", "GREY", 1},
  };
  for (const Case& c : cases) {
    FakeGXPClient client;
    client.txrx = c.txrx;
    client.driverMode = c.mode;
    RecordingView view;
    LogBook log(&view, ".", "varnox", 12);
    Resilience resilience(12, &client, &view, &log, nullptr);
    resilience.ShowInstances(c.text);
    EXPECT_EQ(c.label, view.instanceLabel) << c.text;
    EXPECT_EQ(c.colour, view.instanceColour.name) << c.text;
    EXPECT_EQ(c.text, view.instanceToolTip) << c.text;
    EXPECT_EQ(c.others, resilience.GetOtherInstanceCount()) << c.text;
  }
}

TEST(ResilienceTest, ShowDriverModeLabelsColoursAndLines) {
  struct Case {
    bool txrx;
    int mode;
    const char* label;
    const char* line;  // "" for none
  };
  const Case cases[] = {
      {true, kDriverModeTxRx, "TxRx", ""},
      {false, kDriverModeJustStarted, "D.J.S.", "Driver just started"},
      {false, kDriverModeRxOnly, "RxOnly", "Going RxOnly"},
  };
  for (const Case& c : cases) {
    FakeGXPClient client;
    client.txrx = c.txrx;
    client.driverMode = c.mode;
    RecordingView view;
    LogBook log(&view, ".", "varnox", 12);
    Resilience(12, &client, &view, &log, nullptr).ShowDriverMode();
    EXPECT_EQ(c.label, view.modeLabel);
    EXPECT_EQ(wxString(c.line).empty() ? std::vector<wxString>{} : std::vector<wxString>{c.line},
              view.Messages());
  }
}

TEST(ResilienceTest, GoRxOnlySubscribesOnceAndShowsRxOnly) {
  FakeGXPClient client;
  client.txrx = false;
  client.driverMode = kDriverModeRxOnly;
  RecordingView view;
  LogBook log(&view, ".", "varnox", 12);
  Resilience resilience(12, &client, &view, &log, nullptr);
  resilience.GoRxOnly();
  resilience.GoRxOnly();
  EXPECT_EQ(2u, client.CallsNamed("SetDriverMode").size());
  ASSERT_EQ(1u, client.CallsNamed("Register").size());
  EXPECT_EQ(1u, client.CallsNamed("Register")[0].slot);
  EXPECT_EQ(4096u, client.CallsNamed("Register")[0].last);
  EXPECT_EQ(1u, client.CallsNamed("InfoQuery").size());
  EXPECT_EQ("RxOnly", view.modeLabel);
  EXPECT_FALSE(view.gridEditable);
}

}  // namespace
