// Crash scheduling on the settable clock: the crash command, scheduled times (also across
// daylight-saving changes), the 45-minute enable, the stepping crash with its recall and
// release, the heartbeat and REGION_TEST.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/Clock.h"
#include "crash/CrashTestFixture.h"
#include "crash/CrashTime.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "protocol/SlotDispatcher.h"

namespace {

using LogLines = std::vector<wxString>;

class CrashSchedulerTest : public CrashTestFixture {
 protected:
  // Tallies for the regions' slots only, and the rest.
  static Tallies RegionTallies(const Tallies& tallies) {
    Tallies out;
    for (const auto& tally : tallies) {
      // Keeps only the tallies for slots 4001 to 4009. Slots such as 8, 9 and 4096 are filtered
      // out.
      if (tally.first >= 4001 && tally.first <= 4009) out.push_back(tally);
    }
    return out;
  }
  // The switches the lines show crashed ("Crash Switch=%d"), in order.
  static std::vector<unsigned> Crashed(const LogLines& lines) {
    std::vector<unsigned> numbers;
    for (const wxString& line : lines) {
      unsigned long number = 0;
      // The number is the text after the last '=', so 'QTR:  Crash Switch=12' gives 12. A line
      // whose tail does not parse is skipped.
      if (line.StartsWith("QTR:  Crash Switch=") && line.AfterLast('=').ToULong(&number)) {
        numbers.push_back(static_cast<unsigned>(number));
      }
    }
    return numbers;
  }
  // Sends ENABLE and drains the lines and tallies it caused, so a test's checks start after the
  // enable.
  void Enable() {
    Command("ENABLE");
    TakeTallies();
    TakeLines();
  }
  int Current(unsigned number) const {
    // FindSwitch's result is used without a check, so only switch numbers the fixture's network
    // holds may be passed.
    return NetworkManager::Get()->FindSwitch(number)->GetCurrentSource();
  }
};

TEST_F(CrashSchedulerTest, OnlyMastersAndTheNamedServiceWorkstationMayCrash) {
  struct Case {
    unsigned service;  // 0: none named
    unsigned writer;
    bool accepted;
  };
  // With no service workstation named, 50 and 51 are accepted and 11, 12 and 0 are not. Once 900
  // is named, 900 is accepted and 901 and 11 still are not.
  const Case cases[] = {
      {0, 50, true}, {0, 51, true},    {0, 11, false},    {0, 12, false},
      {0, 0, false}, {900, 900, true}, {900, 901, false}, {900, 11, false},
  };
  for (const Case& c : cases) {
    crash_->SetServiceWorkstation(c.service);
    // The commands run in order: enable, crash network 1 now, cancel, disable. An accepted
    // writer's first logged line is the enable.
    for (const char* command : {"ENABLE", "CRASH:NOW:1", "CANCEL", "DISABLE"}) {
      crash_->OnCrashCommand(command, c.writer);
    }
    const LogLines lines = TakeLines();
    const Tallies tallies = TakeTallies();
    if (c.accepted) {
      EXPECT_EQ(wxString::Format("Workstation %u sent crash enable ''", c.writer), lines.at(0));
      EXPECT_TRUE(stepTimer_.IsRunning());
    } else {
      // Nothing changes, and nothing says so.
      EXPECT_TRUE(lines.empty()) << c.writer << ": " << lines.front();
      EXPECT_TRUE(tallies.empty()) << c.writer;
      EXPECT_FALSE(stepTimer_.IsRunning());
      EXPECT_FALSE(crash_->IsEnabled());
      EXPECT_TRUE(crash_->GetNetworkList().empty());
      EXPECT_EQ(0u, crash_->GetCrashWorkstation());
    }
    while (!crash_->GetNetworkList().empty()) Step();
    Step();
    TakeLines();
    TakeTallies();
  }
}

TEST_F(CrashSchedulerTest, EnableScheduleCancelDisable) {
  struct Step {
    const char* command;
    LogLines lines;
    Tallies tallies;
    bool enabled;
    wxString grid8, grid9;
    bool armed;  // the crash clock has a time to watch for
  };
  // ENABLE with text after the colon logs that text and writes '1' to slot 8. A scheduled crash
  // writes the local time to slot 9 and the UTC time, tagged TO_RECALL, to slot 4096: in May,
  // 14:30 local is 13:30 UTC. The unknown FOO command logs nothing, tallies nothing and changes
  // nothing.
  const Step steps[] = {
      {"enable:by hand",
       {"Workstation 50 sent crash enable 'by hand'"},
       {{8, "1"}, {9, ""}, {4096, ""}},
       true,
       "1",
       "",
       false},
      {"CRASH:14-30:1,2",
       {"Workstation 50 sent crash command '14-30:1,2'", "Crash at 2024-05-01 14:30"},
       {{9, "2024-05-01 14:30"}, {4096, "TO_RECALL:2024-05-01T13:30:00"}},
       true,
       "1",
       "2024-05-01 14:30",
       true},
      {"Cancel",
       {"Workstation 50 decided to cancel crash time"},
       {{9, ""}, {4096, ""}},
       true,
       "1",
       "",
       false},
      {"FOO:1", {}, {}, true, "1", "", false},
      {"DISABLE",
       {"Workstation 50 sent crash disable"},
       {{8, "0"}, {9, ""}, {4096, ""}},
       false,
       "0",
       "",
       false},
  };
  for (const Step& step : steps) {
    Command(step.command);
    EXPECT_EQ(step.lines, TakeLines()) << step.command;
    EXPECT_EQ(step.tallies, TakeTallies()) << step.command;
    EXPECT_EQ(step.enabled, crash_->IsEnabled()) << step.command;
    // The enable timer runs exactly while crash is enabled.
    EXPECT_EQ(step.enabled, enableTimer_.IsRunning()) << step.command;
    // The grid cells in rows 8 and 9 show the values tallied to slots 8 and 9.
    EXPECT_EQ(step.grid8, view_.Cell(8, 1)) << step.command;
    EXPECT_EQ(step.grid9, view_.Cell(9, 1)) << step.command;
    EXPECT_EQ(step.armed, crash_->IsCrashTimeArmed()) << step.command;
  }
}

TEST_F(CrashSchedulerTest, CrashBeforeEnableIsRefused) {
  Command("CRASH:NOW:1");
  // The command is logged first, and then the refusal.
  EXPECT_EQ((LogLines{"Workstation 50 sent crash command 'NOW:1'", "Can't crash as not enabled"}),
            TakeLines());
  EXPECT_TRUE(TakeTallies().empty());
  EXPECT_FALSE(stepTimer_.IsRunning());
  EXPECT_TRUE(crash_->GetNetworkList().empty());
}

// Scheduled times in Europe/London: the next occurrence of the local time, a day counted on the
// calendar, and the one resolution of times that a change skips or repeats.
TEST_F(CrashSchedulerTest, ScheduledTimeIsTheNextOccurrence) {
  struct Case {
    const char* what;
    int year;
    wxDateTime::Month month;
    int day, hour, minute, second;
    const char* when;
    const char* local;   // slot 9
    const char* recall;  // slot 4096
  };
  // Slot 9 shows local time and slot 4096 UTC, an hour apart in summer and equal in winter. A time
  // the spring change skips becomes 02:00 local, 01:00 UTC, whether it is asked for on that day or
  // the day before.
  const Case cases[] = {
      {"a minute just gone moves to the next day", 2024, wxDateTime::May, 1, 23, 59, 30, "23-59",
       "2024-05-02 23:59", "TO_RECALL:2024-05-02T22:59:00"},
      {"the present minute at second 0 is today", 2024, wxDateTime::May, 1, 12, 0, 0, "12-00",
       "2024-05-01 12:00", "TO_RECALL:2024-05-01T11:00:00"},
      {"one digit each", 2024, wxDateTime::May, 1, 12, 0, 0, "7-5", "2024-05-02 07:05",
       "TO_RECALL:2024-05-02T06:05:00"},
      {"winter time", 2024, wxDateTime::Jan, 31, 12, 0, 0, "00-00", "2024-02-01 00:00",
       "TO_RECALL:2024-02-01T00:00:00"},
      {"skipped by the change: when the clocks jump", 2024, wxDateTime::Mar, 31, 0, 30, 0, "01-30",
       "2024-03-31 02:00", "TO_RECALL:2024-03-31T01:00:00"},
      {"skipped on the next day", 2024, wxDateTime::Mar, 30, 2, 0, 0, "01-30", "2024-03-31 02:00",
       "TO_RECALL:2024-03-31T01:00:00"},
      {"after the jump, that day is 23 hours long", 2024, wxDateTime::Mar, 30, 23, 0, 0, "22-00",
       "2024-03-31 22:00", "TO_RECALL:2024-03-31T21:00:00"},
      {"repeated by the change: its first occurrence", 2024, wxDateTime::Oct, 27, 0, 10, 0, "01-30",
       "2024-10-27 01:30", "TO_RECALL:2024-10-27T00:30:00"},
  };
  for (const Case& c : cases) {
    SetLocalTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    Enable();
    Command(wxString("CRASH:") + c.when + ":1");
    EXPECT_EQ((LogLines{wxString("Workstation 50 sent crash command '") + c.when + ":1'",
                        wxString("Crash at ") + c.local}),
              TakeLines())
        << c.what;
    EXPECT_EQ((Tallies{{9, c.local}, {4096, c.recall}}), TakeTallies()) << c.what;
    EXPECT_EQ(c.recall,
              crash_->GetCrashTime().Format("TO_RECALL:%Y-%m-%dT%H:%M:00", wxDateTime::UTC))
        << c.what;
    // The scheduled time is never earlier than the clock at the moment of scheduling.
    EXPECT_FALSE(crash_->GetCrashTime() < Clock::Now()) << c.what;
    // The crash runs at that moment and not a second before.
    Clock::SetNow(crash_->GetCrashTime() - wxTimeSpan::Second());
    crash_->OnCrashClock();
    EXPECT_FALSE(stepTimer_.IsRunning()) << c.what;
    Clock::SetNow(crash_->GetCrashTime());
    crash_->OnCrashClock();
    EXPECT_TRUE(stepTimer_.IsRunning()) << c.what;
    EXPECT_EQ(LogLines{"QTR-Time:  It's time to crash!!"}, TakeLines()) << c.what;
    // Stops the step timer by hand so that the disable below starts with no step pending.
    stepTimer_.Stop();
    Command("DISABLE");
    TakeLines();
    TakeTallies();
  }
}

TEST_F(CrashSchedulerTest, AMalformedTimeIsRefusedAndSchedulesNothing) {
  Enable();
  Command("CRASH:14-30:1");
  const wxDateTime scheduled = crash_->GetCrashTime();
  TakeLines();
  TakeTallies();
  // Each text breaks a different rule: hour 24, minute 60, no dash, empty, letters, a missing
  // part, a leading space or sign, three digits in a part, two dashes, or digits of another
  // script.
  for (const char* when : {"24-00", "12-60", "1230", "", "ab-cd", "-5", "12-", " 1-30", "123-4",
                           "12-345", "1-2-3", "+1-30", "١٢-٣٠"}) {
    const wxString text = wxString::FromUTF8(when);
    Command("CRASH:" + text + ":2");
    EXPECT_EQ((LogLines{"Workstation 50 sent crash command '" + text + ":2'",
                        "Crash time '" + text + "' is not a time of day HH-MM; nothing scheduled"}),
              TakeLines())
        << when;
    EXPECT_TRUE(TakeTallies().empty()) << when;
    // A refused command leaves the earlier crash of network 1 and its scheduled time untouched.
    EXPECT_EQ("1", crash_->GetNetworkList()) << when;
    EXPECT_EQ(scheduled, crash_->GetCrashTime()) << when;
    EXPECT_FALSE(stepTimer_.IsRunning()) << when;
  }
  // Outside text shows its control characters escaped: no forged line follows.
  Command("CRASH:1\n2026-01-01 00:00:00 - x:2");
  EXPECT_EQ((LogLines{"Workstation 50 sent crash command '1\\n2026-01-01 00:00:00 - x:2'",
                      "Crash time '1\\n2026-01-01 00' is not a time of day HH-MM; "
                      "nothing scheduled"}),
            TakeLines());
}

TEST_F(CrashSchedulerTest, ACrashTimeBeyondTheEnableExpiryNeverRuns) {
  SetLocalTime(2024, wxDateTime::May, 1, 11, 50, 0);
  Enable();
  SetLocalTime(2024, wxDateTime::May, 1, 12, 0, 0);
  Command("CRASH:13-00:1");  // the 45 minutes start again: enabled until 12:45
  TakeLines();
  TakeTallies();
  // The wait runs in slices of the timer up to the deadline on the clock.
  const struct {
    int hour, minute;
    int nextSlice;  // milliseconds; 0: the wait is over
  } slices[] = {{12, 20, 20 * 60000}, {12, 40, 5 * 60000}, {12, 44, 60000}};
  EXPECT_EQ(20 * 60000, enableTimer_.GetInterval());
  for (const auto& slice : slices) {
    SetLocalTime(2024, wxDateTime::May, 1, slice.hour, slice.minute, 0);
    // Stops the timer before calling the handler, as if it had fired once.
    enableTimer_.Stop();
    crash_->OnCrashEnableExpired();
    EXPECT_TRUE(crash_->IsEnabled()) << slice.minute;
    EXPECT_TRUE(enableTimer_.IsRunning()) << slice.minute;
    EXPECT_EQ(slice.nextSlice, enableTimer_.GetInterval()) << slice.minute;
  }
  EXPECT_TRUE(TakeLines().empty());
  SetLocalTime(2024, wxDateTime::May, 1, 12, 45, 0);
  enableTimer_.Stop();
  crash_->OnCrashEnableExpired();
  EXPECT_EQ(LogLines{"QTR:  Crash is now disabled"}, TakeLines());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
  EXPECT_EQ("0", view_.Cell(8, 1));
  EXPECT_EQ("1", crash_->GetNetworkList());  // kept, but no longer armed
  // Ticks at 12:59, 13:00 and 13:01 pass the scheduled 13:00, yet no crash starts because crash is
  // disabled.
  for (int minute : {59, 0, 1}) {
    SetLocalTime(2024, wxDateTime::May, 1, minute == 59 ? 12 : 13, minute, 0);
    crash_->OnCrashClock();
  }
  EXPECT_FALSE(stepTimer_.IsRunning());
  EXPECT_TRUE(Crashed(TakeLines()).empty());
  EXPECT_TRUE(RegionTallies(TakeTallies()).empty());
}

// The whole crash: recall, one network per 50 ms step, every switch on its crash source, the
// end of the crash, the resend and the release.
TEST_F(CrashSchedulerTest, EveryNetworkCrashesInTurnAndTheRegionsAreRecalledAndReleased) {
  // A regions timeout of 600 s, which the release timer holds as 600000 ms.
  regionsTimeout_ = 600;
  Enable();
  Command("CRASH:NOW:1,2");
  EXPECT_EQ((LogLines{"Workstation 50 sent crash command 'NOW:1,2'", "Crash NOW!"}), TakeLines());
  const wxString recall = "RECALL:2024-05-01T11:00:00";
  const Tallies sent = TakeTallies();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(4001u, sent[0].first);
  // The recall carries the crash's UTC time, 11:00:00. Each region message has a further field
  // after its last comma that these checks leave alone.
  EXPECT_TRUE(sent[0].second.StartsWith(recall + ","));
  EXPECT_EQ(4002u, sent[1].first);
  EXPECT_EQ((std::set<unsigned>{4001, 4002}), regions_->GetRecallPending());
  EXPECT_TRUE(responseTimer_.IsRunning());
  EXPECT_EQ(600000, releaseTimer_.GetInterval());
  EXPECT_TRUE(releaseTimer_.IsOneShot());
  EXPECT_EQ(5000, resendTimer_.GetInterval());
  EXPECT_TRUE(resendTimer_.IsOneShot());

  // North acknowledges; South does not.
  regions_->OnRegionSlot(4001, "ACK:" + recall + ",OK");
  TakeLines();
  TakeTallies();

  // Network 1 crashes switches 5, 6 and 7, and network 2 crashes switch 9, one network per Step.
  // 20 and 21 are the sources each switch is expected to end on.
  const std::vector<std::vector<unsigned>> networks = {{5, 6, 7}, {9}};
  const std::map<unsigned, int> crashSource = {{5, 20}, {6, 21}, {7, 20}, {9, 20}};
  for (const auto& network : networks) {
    ASSERT_TRUE(stepTimer_.IsRunning());
    EXPECT_TRUE(stepTimer_.IsOneShot());
    EXPECT_EQ(50, stepTimer_.GetInterval());
    Step();
    EXPECT_EQ(network, Crashed(TakeLines()));
    // Completes the routes before checking, so each switch can reach Accepted.
    CompleteRoutes();
    for (unsigned number : network) {
      const Switch* crashed = NetworkManager::Get()->FindSwitch(number);
      EXPECT_EQ(crashSource.at(number), crashed->GetCurrentSource()) << number;
      EXPECT_EQ(SwitchState::Accepted, crashed->GetState()) << number;
      // Each crashed switch records workstation 50, the one that sent the crash.
      EXPECT_EQ(50, crashed->GetRequestedBy()) << number;
    }
    TakeTallies();
  }
  EXPECT_EQ(-1, Current(11));  // West was not named
  EXPECT_TRUE(crash_->IsEnabled());
  ASSERT_TRUE(stepTimer_.IsRunning());
  // One more step after the last network ends the crash: crash is disabled, the crash workstation
  // goes back to 0, and slots 8, 9 and 4096 are written.
  Step();
  EXPECT_FALSE(stepTimer_.IsRunning());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
  EXPECT_FALSE(crash_->IsEnabled());
  EXPECT_EQ(0u, crash_->GetCrashWorkstation());
  EXPECT_EQ("0", view_.Cell(8, 1));

  // The resend goes only to the region that still owes its acknowledgement.
  Clock::Advance(5000);
  crash_->OnRecallResend();
  EXPECT_EQ((std::set<unsigned>{4002}), regions_->GetRecallPending());
  const Tallies resent = TakeTallies();
  ASSERT_EQ(1u, resent.size());
  EXPECT_EQ(4002u, resent[0].first);
  EXPECT_TRUE(resent[0].second.StartsWith("RECALL:2024-05-01T11:00:05,"));

  // 5 s + 595 s = 600 s, the configured timeout, so the release goes to both regions at 11:10:00.
  Clock::Advance(595000);
  crash_->OnRelease();
  const Tallies released = TakeTallies();
  ASSERT_EQ(2u, released.size());
  EXPECT_TRUE(released[0].second.StartsWith("RELEASE:2024-05-01T11:10:00,"));
  EXPECT_TRUE(released[1].second.StartsWith("RELEASE:2024-05-01T11:10:00,"));
}

TEST_F(CrashSchedulerTest, TheDefaultRegionsTimeoutReleasesAfterSixtyFiveMinutes) {
  Enable();
  Command("CRASH:NOW:2");
  TakeTallies();
  // With the default timeout the release waits in slices of at most 20 minutes. Ticks at 12:20,
  // 12:40, 13:00 and 13:04 send nothing and re-arm the timer; 13:05, sixty-five minutes in, sends
  // to both regions.
  EXPECT_EQ(20 * 60000, releaseTimer_.GetInterval());
  for (int minutes : {20, 40, 60, 64}) {
    SetLocalTime(2024, wxDateTime::May, 1, 12 + minutes / 60, minutes % 60, 0);
    releaseTimer_.Stop();
    crash_->OnRelease();
    EXPECT_TRUE(TakeTallies().empty()) << minutes;
    EXPECT_TRUE(releaseTimer_.IsRunning()) << minutes;
  }
  SetLocalTime(2024, wxDateTime::May, 1, 13, 5, 0);
  releaseTimer_.Stop();
  crash_->OnRelease();
  EXPECT_EQ(2u, RegionTallies(TakeTallies()).size());
  EXPECT_FALSE(releaseTimer_.IsRunning());
}

TEST_F(CrashSchedulerTest, CrashNowWhileSteppingReplacesTheListWithoutASecondRecall) {
  Enable();
  Command("CRASH:NOW:1,2");
  TakeTallies();
  Step();  // network 1
  TakeLines();
  TakeTallies();
  // Workstation 51 sends a new crash in mid-stepping. The list becomes '3' and 51 becomes the
  // crash workstation, but no region is recalled a second time.
  Command("CRASH:NOW:3", 51);
  EXPECT_EQ((LogLines{"Workstation 51 sent crash command 'NOW:3'", "Crash NOW!"}), TakeLines());
  EXPECT_TRUE(TakeTallies().empty());  // no second recall
  EXPECT_EQ("3", crash_->GetNetworkList());
  EXPECT_EQ(51u, crash_->GetCrashWorkstation());
  Step();
  // Network 3 crashes switches 11 and 12 on behalf of 51. Network 2 is never reached, so switch 9
  // stays Normal.
  EXPECT_EQ((std::vector<unsigned>{11, 12}), Crashed(TakeLines()));
  EXPECT_EQ(51, NetworkManager::Get()->FindSwitch(11)->GetRequestedBy());
  EXPECT_EQ(SwitchState::Normal, NetworkManager::Get()->FindSwitch(9)->GetState());  // dropped
  Step();
  EXPECT_FALSE(crash_->IsEnabled());
}

TEST_F(CrashSchedulerTest, CrashNowWithoutNetworksEndsAfterOneStepAndStillRecalls) {
  Enable();
  Command("CRASH:NOW");
  // With no network list, 'NOW' itself is kept as the list. The first step uses it up without
  // crashing anything, and the next step ends the crash.
  EXPECT_EQ("NOW", crash_->GetNetworkList());
  EXPECT_EQ(2u, RegionTallies(TakeTallies()).size());
  Step();
  EXPECT_TRUE(Crashed(TakeLines()).empty());
  EXPECT_TRUE(crash_->GetNetworkList().empty());
  EXPECT_TRUE(stepTimer_.IsRunning());
  Step();
  EXPECT_FALSE(stepTimer_.IsRunning());
  EXPECT_FALSE(crash_->IsEnabled());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
}

TEST_F(CrashSchedulerTest, ItemsThatNameNoNetworkTakeAStepEach) {
  Enable();
  Command("CRASH:NOW:x,,7,2");
  TakeTallies();
  std::vector<std::vector<unsigned>> steps;
  while (stepTimer_.IsRunning()) {
    Step();
    steps.push_back(Crashed(TakeLines()));
  }
  // 'x', the empty item and 7 name no network, so each takes a step that crashes nothing. 2
  // crashes switch 9, and the last, empty step ends the crash.
  EXPECT_EQ((std::vector<std::vector<unsigned>>{{}, {}, {}, {9}, {}}), steps);
}

TEST_F(CrashSchedulerTest, TestModeChangesOnlyTheWordSentToTheRegions) {
  struct Run {
    LogLines lines;
    Tallies tallies;
    std::vector<int> sources;
  };
  auto crash = [this](bool testMode) {
    crash_->SetRegionTestMode(testMode);
    Run run;
    Command("ENABLE");
    Command("CRASH:NOW:1,3");
    while (stepTimer_.IsRunning()) {
      Step();
      CompleteRoutes();
    }
    crash_->OnRecallResend();
    crash_->OnRelease();
    run.lines = TakeLines();
    run.tallies = TakeTallies();
    for (unsigned number : {5u, 6u, 7u, 9u, 11u, 12u}) run.sources.push_back(Current(number));
    return run;
  };
  const Run live = crash(false);
  // A fresh installation at the same moment.
  TearDown();
  SetUp();
  Run test = crash(true);
  int words = 0;
  for (auto& tally : test.tallies) {
    if (tally.first < 4001 || tally.first > 4002) continue;
    ASSERT_FALSE(tally.second.StartsWith("RECALL"));
    if (!tally.second.StartsWith("TEST_RECALL:")) continue;
    // Signed again under the same key with the other word.
    const wxString message = "RECALL:" + tally.second.AfterFirst(':').BeforeLast(',');
    // Pointer subtraction gives this tally's position in the test run, which then indexes the live
    // run's tallies.
    tally.second = live.tallies.at(&tally - test.tallies.data()).second;
    EXPECT_TRUE(tally.second.StartsWith(message + ",")) << tally.second;
    ++words;
  }
  EXPECT_EQ(4, words);  // the recall to both, the resend to both
  EXPECT_EQ(live.tallies, test.tallies);
  EXPECT_EQ(live.lines, test.lines);
  EXPECT_EQ(live.sources, test.sources);
  // Networks 1 and 3 crash switches 5, 6, 7, 11 and 12. Switch 9 is on network 2, which was not
  // named, and stays at -1.
  EXPECT_EQ((std::vector<int>{20, 21, 20, -1, 20, 21}), live.sources);
}

TEST_F(CrashSchedulerTest, AnRxOnlyInstanceSendsNoHeartbeatAndNoRelease) {
  client_.txrx = false;
  SetLocalTime(2024, wxDateTime::May, 1, 12, 0, 15);
  // With txrx false, the tick at 12:00:15 and the release both send nothing.
  crash_->OnCrashClock();
  crash_->OnRelease();
  EXPECT_TRUE(TakeTallies().empty());
  // REGION_TEST is sent by whichever instance has the command.
  crash_->OnRegionTestCommand("TEST:4001");
  EXPECT_EQ(1u, RegionTallies(TakeTallies()).size());
}

// Ticks of the crash clock at these local times, in order, and whether each sent a heartbeat.
TEST_F(CrashSchedulerTest, HeartbeatAtSecondsFifteenAndFortyFive) {
  struct Tick {
    int minute, second, millisecond;
    bool sends;
  };
  // A tick sends when it is the first one in its half-minute at or after second 15 or 45.
  // 00:15.000 sends and 00:15.700 does not; 01:16.400 sends because no tick fell at 01:15.
  const Tick ticks[] = {
      {0, 14, 999, false}, {0, 15, 0, true},  {0, 15, 700, false}, {0, 16, 0, false},
      {0, 44, 0, false},   {0, 45, 10, true}, {0, 46, 5, false},   {1, 14, 0, false},
      {1, 16, 400, true},  // a late tick still sends the heartbeat of that half-minute
      {1, 17, 0, false},   {1, 46, 0, true},  {1, 47, 500, false}, {2, 17, 0, false},
  };
  for (const Tick& tick : ticks) {
    SetLocalTime(2024, wxDateTime::May, 1, 12, tick.minute, tick.second, tick.millisecond);
    crash_->OnCrashClock();
    const Tallies sent = TakeTallies();
    // A heartbeat starts with TEST and the tick's own UTC time, to the second.
    const wxString message = Clock::Now().Format("TEST:%Y-%m-%dT%H:%M:%S,", wxDateTime::UTC);
    if (tick.sends) {
      ASSERT_EQ(2u, sent.size()) << tick.minute << ":" << tick.second;
      EXPECT_TRUE(sent[0].second.StartsWith(message)) << sent[0].second;
    } else {
      EXPECT_TRUE(sent.empty()) << tick.minute << ":" << tick.second;
    }
  }
}

// With no crash time armed the clock rests until just past the next mark: it must wake in time
// for every heartbeat, whenever it last ran.
TEST_F(CrashSchedulerTest, ARestingClockWakesForTheNextHeartbeat) {
  const int moments[][2] = {{0, 0}, {14, 999}, {15, 0}, {15, 10}, {16, 400}, {44, 500}, {59, 999}};
  int minute = 0;  // a minute of its own each, so no heartbeat is one sent already
  for (const auto& moment : moments) {
    SetLocalTime(2024, wxDateTime::May, 1, 12, minute++, moment[0], moment[1]);
    crash_->OnCrashClock();
    TakeTallies();
    const int rest = CrashScheduler::UntilNextHeartbeat(Clock::Now());
    EXPECT_GT(rest, 0) << moment[0] << "." << moment[1];
    // From 15.000, just after a heartbeat, the next mark at 45.000 is 30000 ms away, and the rest
    // may overshoot it by at most 50 ms.
    EXPECT_LE(rest, 30050) << moment[0] << "." << moment[1];
    Clock::Advance(rest);
    crash_->OnCrashClock();
    // Two tallies, one per region, show that the heartbeat went out after the rest.
    EXPECT_EQ(2u, TakeTallies().size()) << moment[0] << "." << moment[1];
  }
}

TEST_F(CrashSchedulerTest, RegionTestCommands) {
  struct Case {
    const char* argument;
    Tallies tallies;  // region messages written with their word and time only
  };
  // TO_RECALL writes slot 4096 and puts its local time in slot 9; without a time, only the word is
  // written. RECALL and TEST_RECALL clear 4096 and 9, and RELEASE does not touch them. RECALL
  // sends to 4002 and then 4001 in the order given, skipping 4005 and 'x'. 'TEST:' without a
  // region sends nothing.
  const Case cases[] = {
      {"TO_RECALL:2024-05-01T14:30:00",
       {{4096, "TO_RECALL:2024-05-01T14:30:00"}, {9, "2024-05-01 14:30"}}},
      {"TO_RECALL", {{4096, "TO_RECALL"}, {9, ""}}},
      {"CANCEL", {{4096, ""}, {9, ""}}},
      {"RECALL:4002,4005,x,4001",
       {{4002, "RECALL:2024-05-01T11:00:00"},
        {4001, "RECALL:2024-05-01T11:00:00"},
        {4096, ""},
        {9, ""}}},
      {"TEST_RECALL:4001", {{4001, "TEST_RECALL:2024-05-01T11:00:00"}, {4096, ""}, {9, ""}}},
      {"RELEASE:4002", {{4002, "RELEASE:2024-05-01T11:00:00"}}},
      {"TEST:", {}},
  };
  Enable();
  for (const Case& c : cases) {
    crash_->OnRegionTestCommand(c.argument);
    Tallies tallies = TakeTallies();
    for (auto& tally : tallies) {
      // Cuts the field after the last comma, so only the word and time are compared.
      if (tally.first >= 4001 && tally.first <= 4009) tally.second = tally.second.BeforeLast(',');
    }
    EXPECT_EQ(c.tallies, tallies) << c.argument;
    EXPECT_TRUE(TakeLines().empty()) << c.argument;
    // None of these commands disables crash.
    EXPECT_TRUE(crash_->IsEnabled());
  }
  // A region test answered like any message.
  crash_->OnRegionTestCommand("TEST:4001");
  regions_->OnRegionSlot(4001, "ACK:TEST:2024-05-01T11:00:00,OK");
  // The acknowledged TEST marks region 4001 alive.
  EXPECT_EQ(1, regions_->GetRegions().at(4001).alive);
}

TEST_F(CrashSchedulerTest, StartUpStateSaysCrashIsDisabled) {
  // Disable on an idle scheduler still logs and publishes, which gives the start-up state.
  crash_->Disable();
  EXPECT_EQ(LogLines{"QTR:  Crash is now disabled"}, TakeLines());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
  EXPECT_EQ("0", view_.Cell(8, 1));
  EXPECT_EQ("", view_.Cell(9, 1));
}

TEST_F(CrashSchedulerTest, PollStateFollowsTheCrash) {
  PollState state;
  crash_->FillPollState(&state);
  EXPECT_FALSE(state.crashEnabled);
  EXPECT_TRUE(state.crashNetworks.empty());
  Enable();
  Command("CRASH:14-30:2,1");
  crash_->SetRegionTestMode(true);
  crash_->FillPollState(&state);
  EXPECT_TRUE(state.crashEnabled);
  EXPECT_TRUE(state.regionTestMode);
  // The networks '2,1' come back as the set {1, 2}.
  EXPECT_EQ((std::set<unsigned>{1, 2}), state.crashNetworks);
  EXPECT_EQ(crash_->GetCrashTime(), state.crashTime);
  Command("CRASH:NOW:abc");
  crash_->FillPollState(&state);
  EXPECT_EQ((std::set<unsigned>{0}), state.crashNetworks);  // not empty: a crash is under way
}

TEST(CrashTimeTest, TimesOfDay) {
  struct Case {
    const char* text;
    bool valid;
    int hour, minute;
  };
  // Hours 0 to 23 and minutes 0 to 59, each in one or two digits, are valid. Three digits, a
  // missing part or any space fails. For invalid text, hour and minute are not checked.
  const Case cases[] = {
      {"00-00", true, 0, 0},  {"23-59", true, 23, 59}, {"7-05", true, 7, 5},  {"07-5", true, 7, 5},
      {"24-00", false, 0, 0}, {"23-60", false, 0, 0},  {"", false, 0, 0},     {"-", false, 0, 0},
      {"1", false, 0, 0},     {"001-00", false, 0, 0}, {"1- 2", false, 0, 0}, {"1-2 ", false, 0, 0},
  };
  for (const Case& c : cases) {
    int hour = -1, minute = -1;
    EXPECT_EQ(c.valid, CrashTime::ReadTimeOfDay(c.text, &hour, &minute)) << c.text;
    if (c.valid) {
      EXPECT_EQ(c.hour, hour) << c.text;
      EXPECT_EQ(c.minute, minute) << c.text;
    }
  }
}

}  // namespace
