/*
 * Checks how Resilience for device 12 turns an instance text into a label, colour and tooltip,
 * shows its driver mode, and subscribes, unsubscribes and reloads as mode events arrive. Each test
 * builds a fresh Instance, sets the mode the fake client reports, calls into Resilience, then
 * compares the view's fields and messages with the client's recorded calls. Call order matters:
 * the Subscriptions helper keeps the relevant calls in the order they were recorded, so a test can
 * check what happened and in which order.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "log/LogBook.h"
#include "shell/Resilience.h"
#include "support/FakeGXPClient.h"
#include "support/RecordingView.h"

namespace {

// One instance of device 12 whose client reports the given mode.
struct Instance {
  // The body runs after all four members exist, so the mode is in place before any test calls into
  // resilience.
  Instance(bool txrx, int mode) {
    client.txrx = txrx;
    client.driverMode = mode;
  }
  // Declaration order is construction order: log needs &view, and resilience needs &client, &view
  // and &log, so these four lines cannot be reordered.
  FakeGXPClient client;
  RecordingView view;
  LogBook log{&view, ".", "varnox", 12};
  Resilience resilience{12, &client, &view, &log, nullptr};
};

// Entries are a three-digit workstation and a state letter (T, R, B). A label naming one other
// instance is GREY; a label that falls back to counts is RED. For example, "101T,102R,103R" seen
// as TxRx has two RxOnly entries, so it shows the counts 1, 2 and 0.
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
  // A fresh Instance per case keeps one case's state out of the next.
  for (const Case& c : cases) {
    Instance instance(c.txrx, c.mode);
    instance.resilience.ShowInstances(c.text);
    EXPECT_EQ(c.label, instance.view.instanceLabel) << c.text;
    EXPECT_EQ(c.colour, instance.view.instanceColour.name) << c.text;
    // The tooltip repeats the text as given, even the malformed entries of the last case.
    EXPECT_EQ(c.text, instance.view.instanceToolTip) << c.text;
    EXPECT_EQ(c.others, instance.resilience.GetOtherInstanceCount()) << c.text;
  }
}

// TxRx logs no line, while the other two modes each log one.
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

// Calling GoRxOnly twice sends SetDriverMode both times, but the subscription (slots 1 to 4096)
// and its InfoQuery go out only once.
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

// The subscription calls and reloads, in order, as "Register", "Unregister", "InfoQuery" and
// "reload".
std::vector<wxString> Subscriptions(const FakeGXPClient& client) {
  // Also keeps the "takeover" entry that the takeover routine records, so its place before
  // "Unregister" can be checked.
  std::vector<wxString> names;
  for (const auto& call : client.calls) {
    if (call.name == "Register" || call.name == "Unregister" || call.name == "InfoQuery" ||
        call.name == "reload" || call.name == "takeover") {
      names.push_back(call.name);
    }
  }
  return names;
}

// The mode events an instance sees in turn, what each must have done to its subscription and
// the lines it logged. Taking over publishes what changed while standing by, before anything
// else, and once.
TEST(ResilienceTest, StandbySubscribesWheneverItGoesRxOnly) {
  struct Step {
    bool txrx;
    std::vector<wxString> calls;
    std::vector<wxString> lines;
  };
  // Each step lists only what that step added, because the loop clears calls and lines first.
  const Step steps[] = {
      {false, {"Register", "InfoQuery"}, {"Going RxOnly"}},
      {false, {}, {"Going RxOnly"}},  // still subscribed
      {true, {"takeover", "Unregister"}, {"Going TxRx"}},
      {true, {"Unregister"}, {}},
      // Back to standby after being active: subscribed and read again.
      {false, {"Register", "InfoQuery"}, {"Going RxOnly"}},
  };
  Instance instance(false, kDriverModeRxOnly);
  // The routine records itself among the client's calls, which makes its order relative to
  // Unregister visible.
  instance.resilience.SetTakeoverRoutine([&] { instance.client.calls.push_back({"takeover"}); });
  for (size_t i = 0; i < std::size(steps); ++i) {
    instance.client.Clear();
    instance.view.lines.clear();
    instance.client.txrx = steps[i].txrx;
    // The mode and the driver mode are set together so that both readings agree on every step.
    instance.client.driverMode = steps[i].txrx ? kDriverModeTxRx : kDriverModeRxOnly;
    instance.resilience.UpdateDriverRegistration();
    EXPECT_EQ(steps[i].calls, Subscriptions(instance.client)) << "step " << i;
    EXPECT_EQ(steps[i].lines, instance.view.Messages()) << "step " << i;
  }
  // Only the last step's calls survive the per-step Clear, so this is the re-registration after
  // being active.
  const auto registered = instance.client.CallsNamed("Register");
  ASSERT_EQ(1u, registered.size());
  EXPECT_EQ(12u, registered[0].device);
  EXPECT_EQ(1u, registered[0].slot);
  EXPECT_EQ(4096u, registered[0].last);
}

TEST(ResilienceTest, EveryReloadAsStandbyReadsTheActiveStateOnce) {
  struct Case {
    const char* name;
    bool subscribedBefore;  // a mode event made it RxOnly before
    bool pending;           // the mode event finds a reload pending
    bool reloadGoesAhead;   // or waits (a handover is pending)
    bool txrx;              // mode of the mode event
    std::vector<wxString> calls;
  };
  // With "pending" set, the mode event itself runs the reload routine, which is why "reload"
  // follows "Register" even though the test never calls reload. "standby reloads at once" is
  // already subscribed, so only reload and InfoQuery appear. "active reloads" unregisters and
  // reads nothing.
  const Case cases[] = {
      {"active goes standby and reloads",
       false,
       true,
       true,
       false,
       {"Register", "reload", "InfoQuery"}},
      {"reload waits again", false, true, false, false, {"Register", "reload", "InfoQuery"}},
      {"standby reloads at once", true, false, true, false, {"reload", "InfoQuery"}},
      {"active reloads", false, false, true, true, {"Unregister", "reload"}},
  };
  for (const Case& c : cases) {
    Instance instance(false, kDriverModeRxOnly);
    FakeGXPClient& client = instance.client;
    Resilience& resilience = instance.resilience;
    // A first RxOnly mode event subscribes; the Clear below drops those calls.
    if (c.subscribedBefore) resilience.UpdateDriverRegistration();
    client.Clear();
    client.txrx = c.txrx;
    client.driverMode = c.txrx ? kDriverModeTxRx : kDriverModeRxOnly;
    // The reload procedure tells the instance when it went ahead.
    const auto reload = [&] {
      client.calls.push_back({"reload"});
      // When the reload does not go ahead it stays pending, just as a handover that is still
      // waiting would leave it.
      resilience.SetReloadPending(!c.reloadGoesAhead);
      if (c.reloadGoesAhead) resilience.OnConfigurationReloaded();
    };
    resilience.SetReloadRoutine(reload);
    resilience.SetReloadPending(c.pending);
    // Without a pending reload, the test runs the routine itself, after a TxRx mode event in the
    // active case.
    if (c.pending) {
      resilience.UpdateDriverRegistration();
    } else {
      if (c.txrx) resilience.UpdateDriverRegistration();
      reload();
    }
    EXPECT_EQ(c.calls, Subscriptions(client)) << c.name;
  }
}

// Before any mode event has arrived, a finished reload neither subscribes nor queries.
TEST(ResilienceTest, ReloadBeforeTheFirstModeEventReadsNothing) {
  Instance instance(false, kDriverModeJustStarted);
  instance.resilience.OnConfigurationReloaded();
  EXPECT_TRUE(instance.client.calls.empty());
}

}  // namespace
