#include <gtest/gtest.h>

#include "log/LogBook.h"
#include "shell/Resilience.h"
#include "support/FakeGXPClient.h"
#include "support/RecordingView.h"

namespace {

// One instance of device 12 whose client reports the given mode.
struct Instance {
  Instance(bool txrx, int mode) {
    client.txrx = txrx;
    client.driverMode = mode;
  }
  FakeGXPClient client;
  RecordingView view;
  LogBook log{&view, ".", "varnox", 12};
  Resilience resilience{12, &client, &view, &log, nullptr};
};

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
    Instance instance(c.txrx, c.mode);
    instance.resilience.ShowInstances(c.text);
    EXPECT_EQ(c.label, instance.view.instanceLabel) << c.text;
    EXPECT_EQ(c.colour, instance.view.instanceColour.name) << c.text;
    EXPECT_EQ(c.text, instance.view.instanceToolTip) << c.text;
    EXPECT_EQ(c.others, instance.resilience.GetOtherInstanceCount()) << c.text;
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
    Instance instance(c.txrx, c.mode);
    instance.resilience.ShowDriverMode();
    EXPECT_EQ(c.label, instance.view.modeLabel);
    EXPECT_EQ(wxString(c.line).empty() ? std::vector<wxString>{} : std::vector<wxString>{c.line},
              instance.view.Messages());
  }
}

TEST(ResilienceTest, GoRxOnlySubscribesOnceAndShowsRxOnly) {
  Instance instance(false, kDriverModeRxOnly);
  const FakeGXPClient& client = instance.client;
  instance.resilience.GoRxOnly();
  instance.resilience.GoRxOnly();
  EXPECT_EQ(2u, client.CallsNamed("SetDriverMode").size());
  ASSERT_EQ(1u, client.CallsNamed("Register").size());
  EXPECT_EQ(1u, client.CallsNamed("Register")[0].slot);
  EXPECT_EQ(4096u, client.CallsNamed("Register")[0].last);
  EXPECT_EQ(1u, client.CallsNamed("InfoQuery").size());
  EXPECT_EQ("RxOnly", instance.view.modeLabel);
  EXPECT_FALSE(instance.view.gridEditable);
}

}  // namespace
