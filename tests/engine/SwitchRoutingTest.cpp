/*
 * Checks how an engine switch works out its current source from the route-made reports of the MAIN
 * and RESERVE routers, how it publishes and logs that source, and how SwitchTo turns a source into
 * route requests. RouteMade(router, index, destination) feeds one report through the fixture.
 * TakeTallies, TakeLines, TakeChanges and TakeRouteRequests each drain what was recorded since the
 * previous take, so an expectation counts only what happened between two takes. Hold-offs move
 * only when Clock::Advance is followed by manager_->CheckHoldoffs, in that order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/Clock.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "engine/EngineTestFixture.h"
#include "services/ksRouter.h"

namespace {

using LogLines = std::vector<wxString>;
using Requests = std::vector<wxString>;
using Tallies = EngineTestFixture::Tallies;

class SwitchRoutingTest : public EngineTestFixture {
 protected:
  // Looks a switch up through the manager by number. The result is dereferenced without a check,
  // so each number the tests pass must name a switch of the loaded installation.
  Switch* Find(unsigned number) { return manager_->FindSwitch(number); }
};

TEST_F(SwitchRoutingTest, CurrentSourceOnlyWhileBothRoutersAgree) {
  Switch* reserve = Find(6);  // L at destination 7, R at 8, on MAIN and RESERVE
  RouteMade("MAIN", 3, 7);
  RouteMade("MAIN", 4, 8);
  RouteMade("RESERVE", 3, 7);
  // MAIN has reported both levels and RESERVE only L, so no source is settled yet.
  EXPECT_EQ(reserve->GetCurrentSource(), -1) << "RESERVE has not reported R";
  EXPECT_EQ(TakeTallies(), Tallies()) << "an undetermined source is not published at once";
  RouteMade("RESERVE", 4, 8);
  // Sources 3, 5 and 6 all have L3 R4; 3 is of another switch type.
  EXPECT_EQ(reserve->GetCurrentSource(), 5);
  // The tally numbered 60 carries switch 6's current source as text. It is published once, on the
  // report that completes agreement.
  EXPECT_EQ(TakeTallies(), (Tallies{{60, "5"}}));
  // Agreement leaves no hold-off watch pending.
  EXPECT_TRUE(manager_->GetHoldoffWatch().empty());

  // One router moves on alone: undetermined, and after the hold-off logged and published once.
  RouteMade("RESERVE", 1, 7);
  EXPECT_EQ(reserve->GetCurrentSource(), -1);
  // The hold-off started by RESERVE's move runs 2000 ms. At 1999 ms the check finds nothing, and
  // one more millisecond makes it log once and publish -1.
  Clock::Advance(1999);
  manager_->CheckHoldoffs();
  EXPECT_EQ(TakeLines(), LogLines());
  Clock::Advance(1);
  manager_->CheckHoldoffs();
  EXPECT_EQ(TakeLines(), LogLines{"NetworkManager:  Switch 6 has erroneous source levels"});
  EXPECT_EQ(TakeTallies(), (Tallies{{60, "-1"}}));
  RouteMade("RESERVE", 2, 8);  // still disagreeing: no new watch, no second line
  // Even a long wait afterwards repeats neither the line nor the -1 tally, since this is the same
  // disagreement.
  Clock::Advance(5000);
  manager_->CheckHoldoffs();
  EXPECT_EQ(TakeLines(), LogLines());
  EXPECT_EQ(TakeTallies(), Tallies());

  RouteMade("MAIN", 1, 7);
  RouteMade("MAIN", 2, 8);
  // MAIN catching up with L1 R2 makes the routers agree again, on source 4. That source is
  // published at once, with no hold-off.
  EXPECT_EQ(reserve->GetCurrentSource(), 4);
  EXPECT_EQ(TakeTallies(), (Tallies{{60, "4"}}));
  // Only the newest recorded change is checked: it names North, tally 60 and source 4.
  EXPECT_EQ(TakeChanges().back(), (RoutingRecorder::Change{"North", 60, 4}));

  // A new loss is logged again.
  RouteMade("MAIN", 5, 7);
  // After agreement the hold-off starts from zero again, and the full 2000 ms brings a second
  // line.
  Clock::Advance(2000);
  manager_->CheckHoldoffs();
  EXPECT_EQ(TakeLines(), LogLines{"NetworkManager:  Switch 6 has erroneous source levels"});
  EXPECT_EQ(TakeTallies(), (Tallies{{60, "-1"}}));
}

// Each router lags the other by at most 1500 ms here, under the 2000 ms hold-off, so no check ever
// finds a disagreement old enough to act on.
TEST_F(SwitchRoutingTest, AgreementWithinTheHoldoffIsNeitherLoggedNorPublishedAsUndetermined) {
  for (const char* router : {"MAIN", "RESERVE"}) {
    RouteMade(router, 1, 7);
    RouteMade(router, 2, 8);
  }
  // Both routers first agree on L1 R2. Draining that tally leaves the final expectation with only
  // what the level changes caused.
  TakeTallies();
  // Levels switched one after another, reported over 1.5 s.
  RouteMade("MAIN", 3, 7);
  Clock::Advance(500);
  manager_->CheckHoldoffs();
  RouteMade("RESERVE", 3, 7);
  Clock::Advance(1000);
  manager_->CheckHoldoffs();
  RouteMade("MAIN", 4, 8);
  RouteMade("RESERVE", 4, 8);
  // The long advance after agreement shows that no watch was left to fire late.
  Clock::Advance(5000);
  manager_->CheckHoldoffs();
  EXPECT_EQ(TakeLines(), LogLines());
  EXPECT_EQ(TakeTallies(), (Tallies{{60, "5"}}));
}

// The current source worked out plainly, source by source, to hold the switch's against.
int ReferenceCurrentSource(const Switch& theSwitch) {
  // Sources are tried in the order GetSources yields them, and the first full match is returned. A
  // source of another switch type is skipped before its levels are looked at, as source 3 is for
  // switch 6.
  for (const auto& entry : SourceList::Get()->GetSources()) {
    const Source& source = entry.second;
    if (source.GetSwitchType() != theSwitch.GetSwitchType()) continue;
    bool all = true;
    for (const auto& reported : theSwitch.GetLevelSources()) {
      const int index = source.GetLevelIndex(reported.first.first);
      // A level the source lacks gives index -1, which fails even against a report of -1. Example:
      // reports L 3 and R 4 against source 5, with L3 R4, keep all true.
      all = all && index != -1 && index == reported.second;
    }
    if (all) return static_cast<int>(entry.first);
  }
  // -1 when no source of the switch's type matches every reported level.
  return -1;
}

TEST_F(SwitchRoutingTest, CurrentSourceIsTheLowestMatchOfTheSwitchTypeAfterAnyReports) {
  Switch* reserve = Find(6);
  // A fixed seed makes the 3000 reports the same on every run, so a failure can be replayed from
  // its report number.
  std::mt19937 random(7);
  const char* const routers[] = {"MAIN", "RESERVE"};
  // Router sources of sources 4, 5 (and 6, and 3 of another type), 9 and of none.
  const unsigned pairs[][2] = {{1, 2}, {3, 4}, {9, 10}, {7, 8}};
  int matched = 0;
  const unsigned* target = pairs[0];
  for (int report = 0; report < 3000; ++report) {
    // The routers head for one source for a while; now and then a stray report.
    if (report % 8 == 0) target = pairs[random() % 4];
    const unsigned level = random() % 2;
    // One report in ten sends a stray index from 1 to 12, which can break agreement or land on
    // another source. The others send the target's index for the chosen level: L at destination 7
    // or R at 8.
    const unsigned index = random() % 10 == 0 ? 1 + random() % 12 : target[level];
    RouteMade(routers[random() % 2], index, 7 + level);
    // ASSERT stops at the first report where the switch and the plain reference differ, and
    // streams that report's number.
    ASSERT_EQ(reserve->GetCurrentSource(), ReferenceCurrentSource(*reserve)) << report;
    if (reserve->GetCurrentSource() != -1) ++matched;
  }
  // Without this floor both could stay at -1 throughout, and the comparison would prove little.
  EXPECT_GT(matched, 100) << "the reports should often agree on a source";
}

TEST_F(SwitchRoutingTest, CurrentSourceFollowsTheSourceListAsItChanges) {
  Switch* reserve = Find(6);
  // at() throws if the registry has no Audio level type.
  LevelType* audio = TypeRegistry::Get()->GetLevelTypes().at("Audio").get();
  // Builds a source numbered `number` with the given level ids and indexes, all of the Audio level
  // type. Its switch type is Stereo unless told otherwise.
  auto stereo = [audio](unsigned number, std::vector<std::pair<const char*, int>> levels,
                        const char* type = "Stereo") {
    Source source(number, "Added", type);
    for (const auto& [id, index] : levels) source.AddLevel(id, index, audio);
    return source;
  };
  // The copy is taken before any step edits the list, so reload(original) can put the list back.
  const SourceList::SourceMap loaded = SourceList::Get()->GetSources();
  // Clears the list and adds each source under its own number.
  auto reload = [](const std::vector<Source>& sources) {
    SourceList::Get()->Clear();
    for (const Source& source : sources) SourceList::Get()->Add(source.GetNumber(), source);
  };
  std::vector<Source> withoutFive;
  for (const auto& [number, source] : loaded) {
    if (number != 5) withoutFive.push_back(source);
  }
  std::vector<Source> original;
  for (const auto& entry : loaded) original.push_back(entry.second);
  // Five lost its R level; six is the next with L3 R4.
  std::vector<Source> partialFive = withoutFive;
  partialFive.push_back(stereo(5, {{"L", 3}}));

  struct Step {
    const char* change;
    std::function<void()> apply;
    int current;  // once both routers report L3 R4 again
  };
  // Steps apply in order and build on one another. Source 1, added in the second step, is still
  // there in the third and fourth, so adding 30 or an other-typed 0 leaves 1 as the answer; only a
  // reload removes them.
  const Step steps[] = {
      {"as loaded: 5 and 6 have L3 R4", [] {}, 5},
      {"a lower number with the same indexes is added",
       [&] {
         SourceList::Get()->Add(1, stereo(1, {{"L", 3}, {"R", 4}}));
       },
       1},
      {"a higher number adds nothing",
       [&] {
         SourceList::Get()->Add(30, stereo(30, {{"L", 3}, {"R", 4}}));
       },
       1},
      {"a lower number of another type",
       [&] {
         SourceList::Get()->Add(0, stereo(0, {{"L", 3}, {"R", 4}}, kOtherType));
       },
       1},
      {"reloaded as first loaded", [&] { reload(original); }, 5},
      {"reloaded without 5", [&] { reload(withoutFive); }, 6},
      {"reloaded with 5 lacking R", [&] { reload(partialFive); }, 6},
      {"reloaded empty", [&] { reload({}); }, -1},
      {"reloaded as first loaded again", [&] { reload(original); }, 5},
  };
  for (const Step& step : steps) {
    step.apply();
    // Both routers report L3 R4 again after each change, so the expectation is the switch's answer
    // once reports follow the edit.
    for (const char* router : {"MAIN", "RESERVE"}) {
      RouteMade(router, 3, 7);
      RouteMade(router, 4, 8);
    }
    EXPECT_EQ(reserve->GetCurrentSource(), step.current) << step.change;
    // The plain reference is also computed from the list as edited, so both must follow the same
    // changes.
    EXPECT_EQ(reserve->GetCurrentSource(), ReferenceCurrentSource(*reserve)) << step.change;
  }
}

TEST_F(SwitchRoutingTest, SwitchToRoutesEveryLevelOnEveryRouterOfTheActiveInstance) {
  struct Row {
    const char* name;
    unsigned number;
    int source;
    bool txrx;
    bool result;
    Requests requests;
    LogLines lines;
  };
  // Rows run one after another on the same fixture. client_.txrx marks whether this instance is
  // the active one, and the standby row expects no requests at all.
  const Row rows[] = {
      {"a source",
       5,
       5,
       true,
       true,
       {"SWITCH MAIN 3>5", "SWITCH RESERVE 3>5", "SWITCH MAIN 4>6", "SWITCH RESERVE 4>6"},
       {}},
      {"on a standby instance", 5, 5, false, true, {}, {}},
      // The router refuses the index that the source lacks.
      {"a source without the R level",
       5,
       8,
       true,
       true,
       {"SWITCH MAIN 7>5", "SWITCH RESERVE 7>5", "SWITCH MAIN 4294967295>6",
        "SWITCH RESERVE 4294967295>6"},
       {}},
      {"a source not in the source list", 5, 99, true, false, {}, {}},
      {"none", 5, -2, true, false, {}, {}},
      {"a source excluded from the network",
       5,
       7,
       true,
       false,
       {},
       {"Switch:  Switch 5 is part of network excluded from source 7"}},
      {"a switch on a read-only network", 9, 4, true, false, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client_.txrx = row.txrx;
    Switch* theSwitch = Find(row.number);
    // With false, next stays kSourceNone in every row, while true, in the next test, stores the
    // current source there.
    EXPECT_EQ(theSwitch->SwitchTo(row.source, false), row.result);
    // A request reads router, index, '>' and destination. For source 5 (L3 R4) on switch 5, whose
    // levels sit at destinations 5 and 6, L gives 3>5 and R gives 4>6 on each router. A level the
    // source lacks goes out as -1 shown unsigned, 4294967295.
    EXPECT_EQ(TakeRouteRequests(), row.requests);
    EXPECT_EQ(TakeLines(), row.lines);
    EXPECT_EQ(theSwitch->GetNextSource(), kSourceNone);
    EXPECT_EQ(theSwitch->GetCurrentSource(), -1) << "only the routers' reports set it";
  }
}

TEST_F(SwitchRoutingTest, RememberingTheCurrentSourceComesBeforeTheExclusion) {
  // Both routers report L1 R2 at destinations 5 and 6, so switch 5's current source is 4.
  for (const char* router : {"MAIN", "RESERVE"}) {
    RouteMade(router, 1, 5);
    RouteMade(router, 2, 6);
  }
  Switch* main = Find(5);
  // Source 7 is excluded on this switch's network, so SwitchTo fails. Even so, next already holds
  // the current source 4.
  EXPECT_FALSE(main->SwitchTo(7, true));
  EXPECT_EQ(main->GetNextSource(), 4);
  // A read-only switch keeps its next source.
  Switch* south = Find(9);
  EXPECT_FALSE(south->SwitchTo(4, true));
  EXPECT_EQ(south->GetNextSource(), kSourceNone);
}

TEST_F(SwitchRoutingTest, AcceptanceOfAnExcludedSourceStaysAcceptedWithoutRouting) {
  for (const char* router : {"MAIN", "RESERVE"}) {
    RouteMade(router, 1, 5);
    RouteMade(router, 2, 6);
  }
  // Offer, Connect to the excluded source 7 and Release set up an accept. The takes then drop what
  // that setup logged and published.
  manager_->Offer(5, 50, true);
  manager_->Connect(5, 7, 50);
  manager_->Release(5, 50);
  TakeLines();
  TakeTallies();
  // The accept is logged, with the exclusion logged after it. No route is requested; tally 52 gets
  // 5, tally 51 gets the current source 4, and the switch enters the snatchback window once.
  manager_->Accept(5, 50);
  EXPECT_EQ(TakeLines(), (LogLines{"QTR:  Switch 005 ACCEPTED by workstation 050",
                                   "Switch:  Switch 5 is part of network excluded from source 7"}));
  EXPECT_EQ(TakeRouteRequests(), Requests());
  EXPECT_EQ(TakeTallies(), (Tallies{{52, "5"}, {51, "4"}}));
  EXPECT_EQ(manager_->GetSnatchbackWindow().count(Find(5)), 1u);
}

TEST_F(SwitchRoutingTest, VirtualSwitchExchangesCurrentAndNextSource) {
  // Switch 8 is virtual and starts on source 0.
  Switch* web = Find(8);
  ASSERT_TRUE(web->IsVirtual());
  ASSERT_EQ(web->GetCurrentSource(), 0);
  manager_->Offer(8, 12, false);  // anyone may offer source 0
  manager_->Request(8, 11);
  manager_->Release(8, 12);
  TakeTallies();
  TakeChanges();

  // Accepting swaps current and next: current becomes 4 and next 0.
  manager_->Accept(8, 11);
  EXPECT_EQ(web->GetCurrentSource(), 4);
  EXPECT_EQ(web->GetNextSource(), 0);
  EXPECT_EQ(TakeTallies(), (Tallies{{80, "4"}, {82, "5"}, {81, "0"}}));
  EXPECT_EQ(TakeChanges(),
            (std::vector<RoutingRecorder::Change>{{"North", 80, 4}, {"North", 82, 0}}));

  // Snatchback restores source 0 and state Normal only through tallies and changes, never through
  // route requests.
  manager_->Snatchback(8, 11);
  EXPECT_EQ(web->GetCurrentSource(), 0);
  EXPECT_EQ(web->GetState(), SwitchState::Normal);
  EXPECT_EQ(
      TakeTallies(),
      (Tallies{{80, "0"}, {82, "0"}, {83, "0"}, {81, "-2"}, {84, "0"}, {86, ""}, {4, "STOP:8:"}}));
  EXPECT_EQ(TakeRouteRequests(), Requests());
}

TEST_F(SwitchRoutingTest, AfterAReloadReportsReachOnlyTheNewSwitches) {
  // A platform source and a MAIN report are set before Clear, so the reload can be seen to drop
  // both.
  manager_->SetPlatformSource(3, "4", true);
  RouteMade("MAIN", 1, 5);
  manager_->Clear();
  EXPECT_TRUE(manager_->GetHoldoffWatch().empty());
  Load(Installation());
  // After Load, platform source 3 reads 0 again.
  EXPECT_EQ(manager_->GetPlatformSources()[3], "0");
  Switch* fresh = Find(5);
  // The new switch 5 holds no level source from before Clear. Only reports made after Load give it
  // source 4.
  EXPECT_EQ(fresh->GetLevelSource("L", "MAIN"), -1);
  for (const char* router : {"MAIN", "RESERVE"}) {
    RouteMade(router, 1, 5);
    RouteMade(router, 2, 6);
  }
  EXPECT_EQ(fresh->GetCurrentSource(), 4);
}

TEST_F(SwitchRoutingTest, RouteMadeEventsReachOnlyTheSwitchOfTheirDestination) {
  // An event with no router or destination is taken without effect. Only non-virtual switches
  // start at -1, so the check lets virtual ones through.
  RouteMade("MAIN", 1, 15);  // no switch there
  ksRouterEvent empty(wxEVT_ROUTER_ROUTEMADE);
  manager_->OnRouteMade(empty);
  for (const auto& entry : manager_->GetSwitches()) {
    EXPECT_TRUE(entry.second->IsVirtual() || entry.second->GetCurrentSource() == -1);
  }
  EXPECT_EQ(TakeTallies(), Tallies());
  EXPECT_TRUE(TakeChanges().empty());

  // The switch also takes the event itself; a level source only changes for its own router.
  ksRouter* main = ksRouterManager::Get()->LoadRouterAndDependencies("MAIN", true);
  ksDestinationPackage* destination = main->GetDestinationPackage(5);
  destination->SetSource(main->GetSourcePackage(3));
  ksRouterEvent event(wxEVT_ROUTER_ROUTEMADE, main, destination);
  // Switch 5 covers destination 5 and takes the event for MAIN's L level only. Switch 6 covers 7
  // and 8 and leaves its levels at -1.
  Find(5)->ProcessEvent(event);
  Find(6)->ProcessEvent(event);
  EXPECT_EQ(Find(5)->GetLevelSource("L", "MAIN"), 3);
  EXPECT_EQ(Find(5)->GetLevelSource("L", "RESERVE"), -1);
  EXPECT_EQ(Find(6)->GetLevelSource("L", "MAIN"), -1);
}

}  // namespace
