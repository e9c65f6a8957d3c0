/*
 * Tests the handover of switch 5 from workstation 11 to workstation 12, command by command. After
 * each step the tests check log lines, published tallies, routing-changed events and route
 * requests. HandoverTest starts every test with both routers reporting router sources 1 and 2,
 * which makes source 4 current, and then empties the recorders. A parameterised test runs the
 * whole sequence with client txrx both on and off. The other tests cover snatchback inside and
 * after the 10 s window, a state mirrored from another instance, a clock set back, cancel, and
 * crash.
 */
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "config/PlatformSources.h"
#include "engine/EngineTestFixture.h"

namespace {

using Changes = std::vector<RoutingRecorder::Change>;
using LogLines = std::vector<wxString>;
using Tallies = EngineTestFixture::Tallies;

class HandoverTest : public EngineTestFixture {
 protected:
  void SetUp() override {
    EngineTestFixture::SetUp();
    // Switch 5 carries source 4 (studio 1, workstation 11's source).
    ReportSource(1, 2);
    // Source 4 is the source on levels L1 and R2, so once all four destinations report 1 and 2 it
    // becomes current.
    ASSERT_EQ(Switch5()->GetCurrentSource(), 4);
    TakeTallies();
    TakeChanges();
  }

  // Both routers report the router sources `left` and `right` on switch 5's destinations.
  void ReportSource(unsigned left, unsigned right) {
    // Every router reports both destinations of switch 5, L at 5 and R at 6: four reports in all.
    for (const char* router : {"MAIN", "RESERVE"}) {
      RouteMade(router, left, 5);
      RouteMade(router, right, 6);
    }
  }

  // Offer by 11, request by 12, release by 11, accept by 12.
  void HandOver() {
    // The order matters, because each command checks the state the one before it left.
    manager_->Offer(5, 11, false);
    manager_->Request(5, 12);
    manager_->Release(5, 11);
    manager_->Accept(5, 12);
  }

  // Switch 5 is in the installation, so tests dereference the result without checking it.
  Switch* Switch5() { return manager_->FindSwitch(5); }
};

// The route requests that put source 5 (router sources 3 and 4) on switch 5: level by level,
// router by router.
const std::vector<wxString> kToStudio2 = {"SWITCH MAIN 3>5", "SWITCH RESERVE 3>5",
                                          "SWITCH MAIN 4>6", "SWITCH RESERVE 4>6"};
const std::vector<wxString> kToStudio1 = {"SWITCH MAIN 1>5", "SWITCH RESERVE 1>5",
                                          "SWITCH MAIN 2>6", "SWITCH RESERVE 2>6"};
// What a switch's reset publishes.
const Tallies kReset5 = {{52, "0"}, {53, "0"}, {51, "-2"}, {54, "0"}, {56, ""}, {4, "STOP:5:"}};

// The bool parameter is copied into client_.txrx and decides whether this instance sends route
// requests.
class WholeHandoverTest : public HandoverTest, public testing::WithParamInterface<bool> {};

TEST_P(WholeHandoverTest, FromOfferToTheEndOfTheSnatchbackWindow) {
  const bool txrx = GetParam();
  client_.txrx = txrx;

  manager_->Offer(5, 11, false);
  EXPECT_EQ(TakeLines(), LogLines{"QTR:  Switch 005 OFFERED by workstation 011"});
  // Switch 5's fields are published at slots 50 to 56. In this test's tallies 50 is the current
  // source, 51 the next source, 52 the state, 53 offered by and 54 requested by.
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "1"}, {53, "11"}}));
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}}));

  manager_->Request(5, 12);
  EXPECT_EQ(TakeLines(), LogLines{"QTR:  Switch 005 REQUESTED by workstation 012"});
  // After the request the state becomes 3, the next source becomes 5 (the source workstation 12
  // brings) and a CHECK names the monitors of sources 4 and 5.
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "3"}, {51, "5"}, {54, "12"}, {4, "CHECK:5:101,102"}}));
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}}));

  manager_->Release(5, 11);
  EXPECT_EQ(TakeLines(), LogLines{"QTR:  Switch 005 RELEASED by workstation 011"});
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "4"}}));
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}}));

  // Nothing is routed before the accept, on either instance.
  EXPECT_EQ(TakeRouteRequests(), std::vector<wxString>());
  manager_->Accept(5, 12);
  EXPECT_EQ(TakeLines(), LogLines{"QTR:  Switch 005 ACCEPTED by workstation 012"});
  // Only the active instance asks the routers; the former source waits in next source.
  EXPECT_EQ(TakeRouteRequests(), txrx ? kToStudio2 : std::vector<wxString>());
  // After the accept the state is 5, and the next source goes back to 4, the source still on air.
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "5"}, {51, "4"}}));
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}}));
  EXPECT_EQ(Switch5()->GetCurrentSource(), 4) << "until the routers report";

  // The routers report one destination after another (on every instance): undetermined until
  // all four agree, then the new source is published once.
  ReportSource(3, 4);
  EXPECT_EQ(Switch5()->GetCurrentSource(), 5);
  EXPECT_EQ(TakeTallies(), (Tallies{{50, "5"}}));
  // The first three reports each leave the levels in disagreement and send -1. The fourth makes
  // them agree on source 5.
  EXPECT_EQ(TakeChanges(),
            (Changes{{"North", 50, -1}, {"North", 50, -1}, {"North", 50, -1}, {"North", 50, 5}}));
  EXPECT_TRUE(manager_->GetHoldoffWatch().empty());
  EXPECT_EQ(TakeLines(), LogLines());

  // The snatchback window closes on the tick after 10 s; the source stays on air.
  Clock::Advance(9999);
  manager_->CheckHoldoffs();
  EXPECT_FALSE(manager_->CheckSnatchbackTimeouts());
  EXPECT_EQ(TakeTallies(), Tallies());
  Clock::Advance(1);
  manager_->CheckHoldoffs();
  EXPECT_TRUE(manager_->CheckSnatchbackTimeouts());
  EXPECT_EQ(TakeLines(), LogLines{"Network Manager:  Snatcback timeout on switch 5"});
  // Closing the window publishes the same reset that a snatchback or a cancel does.
  EXPECT_EQ(TakeTallies(), kReset5);
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 5}}));
  EXPECT_EQ(Switch5()->GetState(), SwitchState::Normal);
  EXPECT_EQ(Switch5()->GetCurrentSource(), 5);
  EXPECT_FALSE(manager_->IsHandoverPending());
  EXPECT_EQ(TakeRouteRequests(), std::vector<wxString>());

  // The timeout has already been handled, so a second check finds nothing to end.
  EXPECT_FALSE(manager_->CheckSnatchbackTimeouts());
  manager_->Snatchback(5, 12);
  EXPECT_EQ(TakeLines(), LogLines{"QTR-ERROR:  Workstation 012 attempted to SNATCHBACK switch 005 "
                                  "but is not in control of switch"});
}

INSTANTIATE_TEST_SUITE_P(ActiveAndStandby, WholeHandoverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Names the two cases by the txrx parameter, so a failing run shows
                           // which instance it was.
                           return info.param ? "TxRx" : "RxOnly";
                         });

TEST_F(HandoverTest, SnatchbackWithinTheWindowRoutesBackAndResets) {
  HandOver();
  ReportSource(3, 4);
  // One millisecond after the accept, the window is still open.
  Clock::Advance(1);
  TakeLines();
  TakeTallies();
  TakeRouteRequests();
  TakeChanges();

  manager_->Snatchback(5, 11);
  EXPECT_EQ(TakeLines(), LogLines{"QTR:  Switch 005 SNATCHBACK by workstation 011"});
  // Snatchback routes source 4 back, level by level and router by router.
  EXPECT_EQ(TakeRouteRequests(), kToStudio1);
  // SnatchedBack is never published: the switch is reset in the same command.
  EXPECT_EQ(TakeTallies(), kReset5);
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 5}}));
  EXPECT_EQ(Switch5()->GetState(), SwitchState::Normal);
  EXPECT_TRUE(manager_->GetSnatchbackWindow().empty());

  // The routers report source 4's router sources, and once all four agree, source 4 is current
  // again.
  ReportSource(1, 2);
  EXPECT_EQ(Switch5()->GetCurrentSource(), 4);
  EXPECT_FALSE(manager_->CheckSnatchbackTimeouts()) << "nothing left to time out";
}

TEST_F(HandoverTest, SnatchbackAfterTheWindowIsNotInControl) {
  HandOver();
  // Exactly 10000 ms after the accept is enough to end the window.
  Clock::Advance(10000);
  EXPECT_TRUE(manager_->CheckSnatchbackTimeouts());
  TakeLines();
  TakeRouteRequests();
  // Once the window has closed, neither the workstation that gave the switch away nor the one that
  // took it may snatch back.
  for (unsigned workstation : {11u, 12u}) {
    manager_->Snatchback(5, workstation);
    EXPECT_EQ(TakeLines(), LogLines{wxString::Format(
                               "QTR-ERROR:  Workstation %03u attempted to SNATCHBACK switch "
                               "005 but is not in control of switch",
                               workstation)});
  }
  EXPECT_EQ(TakeRouteRequests(), std::vector<wxString>());
}

TEST_F(HandoverTest, SnatchbackInTheWindowNeedsTheAcceptedState) {
  HandOver();
  // Another instance's value arrives while the switch is in the window.
  ASSERT_TRUE(manager_->ApplyState(5, "4"));
  TakeLines();
  TakeTallies();
  manager_->Snatchback(5, 12);
  EXPECT_EQ(TakeLines(), LogLines{"QTR-ERROR:  Unable to SNATCHBACK switch 005 as status is "
                                  "incorrect [4]. Workstation 012"});
  EXPECT_EQ(TakeTallies(), Tallies());
}

TEST_F(HandoverTest, ClockSetBackEndsTheWindowAtTheNextTick) {
  HandOver();
  // Any step back of the clock, here 1 ms, ends the window at the next check.
  Clock::Advance(-1);
  EXPECT_TRUE(manager_->CheckSnatchbackTimeouts());
}

TEST_F(HandoverTest, CancelDuringTheWindowLeavesIt) {
  HandOver();
  TakeTallies();
  // The switch is given here as -5, and the tallies show switch 5 being reset.
  manager_->Cancel(-5, 50, true);
  EXPECT_EQ(TakeTallies(), kReset5);
  EXPECT_TRUE(manager_->GetSnatchbackWindow().empty());
  Clock::Advance(10000);
  // Cancel has already emptied the window, so the full 10 s later nothing times out.
  EXPECT_FALSE(manager_->CheckSnatchbackTimeouts());
}

TEST_F(HandoverTest, CrashOfAPendingHandoverEndsAcceptedOnTheCrashSource) {
  manager_->Offer(5, 11, false);
  manager_->Request(5, 12);
  ASSERT_EQ(Switch5()->GetState(), SwitchState::OfferedAndRequested);
  TakeLines();
  TakeTallies();
  TakeChanges();

  // Crash is taken in the OfferedAndRequested state. The route requests use router sources 11 and
  // 12, which are crash source 20's levels.
  manager_->Crash(5, 50);
  EXPECT_EQ(TakeLines(),
            (LogLines{"QTR:  Crash Switch=5", "QTR:  CRASH source 020 to Switch 005"}));
  EXPECT_EQ(TakeRouteRequests(),
            (std::vector<wxString>{"SWITCH MAIN 11>5", "SWITCH RESERVE 11>5", "SWITCH MAIN 12>6",
                                   "SWITCH RESERVE 12>6"}));
  // Next source held the crash source for the routing, then took the former source.
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "5"}, {51, "4"}}));
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}}));
  // After the crash the switch counts as accepted by workstation 50, while offered by still holds
  // 11.
  EXPECT_EQ(Switch5()->GetState(), SwitchState::Accepted);
  EXPECT_EQ(Switch5()->GetRequestedBy(), 50);
  EXPECT_EQ(Switch5()->GetOfferedBy(), 11);
  ReportSource(11, 12);
  EXPECT_EQ(Switch5()->GetCurrentSource(), 20);
  EXPECT_EQ(Switch5()->GetNextSource(), 4);

  // The handover that was under way cannot go on.
  manager_->Release(5, 11);
  // The release that would have continued the handover is refused, because the state is 5 and not
  // the one release needs.
  EXPECT_EQ(TakeLines(), LogLines{"QTR-ERROR:  Unable to RELEASE switch 005 as status is incorrect "
                                  "[5]. Workstation 011"});

  // The workstation that ordered the crash takes the switch back.
  manager_->Snatchback(5, 50);
  EXPECT_EQ(TakeRouteRequests(), kToStudio1);
  EXPECT_EQ(Switch5()->GetState(), SwitchState::Normal);
}

TEST_F(HandoverTest, SwitchesOfOneIdCrashToTheSameSource) {
  manager_->Crash(5, 50);
  // Switch 8 has both levels at destination 0, so source 20 is current at once, with no route
  // reports and a next source of 0.
  manager_->Crash(8, 50);  // virtual: on air at once
  EXPECT_EQ(TakeLines(),
            (LogLines{"QTR:  Crash Switch=5", "QTR:  CRASH source 020 to Switch 005",
                      "QTR:  Crash Switch=8", "QTR:  CRASH source 020 to Switch 008"}));
  EXPECT_EQ(Switch5()->GetNextSource(), 4);
  EXPECT_EQ(manager_->FindSwitch(8)->GetCurrentSource(), 20);
  EXPECT_EQ(manager_->FindSwitch(8)->GetNextSource(), 0);
  // The tallies of switch 8 come in slots 80 to 82, in the same way as switch 5's come in slots 50
  // to 52.
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "5"}, {51, "4"}, {80, "20"}, {82, "5"}, {81, "0"}}));
}

TEST_F(HandoverTest, CrashDoesNotProlongTheWindow) {
  HandOver();
  // The crash comes 6000 ms after the accept, and the window still ends 10000 ms after the accept,
  // not after the crash.
  Clock::Advance(6000);
  manager_->Crash(5, 50);
  Clock::Advance(3999);
  EXPECT_FALSE(manager_->CheckSnatchbackTimeouts());
  Clock::Advance(1);
  EXPECT_TRUE(manager_->CheckSnatchbackTimeouts());
}

TEST_F(HandoverTest, CrashWithoutACrashPlatformNamesNoSwitch) {
  // With no crash platform, a known switch and an unknown one get the same error and publish
  // nothing.
  manager_->SetCrashPlatform(nullptr);
  manager_->Crash(5, 50);
  manager_->Crash(123, 50);
  EXPECT_EQ(TakeLines(), (LogLines{"QTR-ERROR:  Attemp to CRASH but no crash platform defined",
                                   "QTR-ERROR:  Attemp to CRASH but no crash platform defined"}));
  EXPECT_EQ(TakeTallies(), Tallies());
}

}  // namespace
