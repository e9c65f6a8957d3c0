// Shared set-up of the crash tests: a small installation in the model, two regions, the crash
// scheduler with its timers (never fired: tests call the handlers after setting the clock), a
// recording grid, and routers that answer route requests when the test says so.
//
// The local time zone is Europe/London (summer time from the last Sunday in March to the last
// Sunday in October), so that local and UTC texts can be written out and daylight-saving
// changes tested.
//
// The installation (routers MAIN and RESERVE, every level on both):
//   network 1 "North": FM (position 1) switches 5 (Main: L 1, R 2) and 6 (Reserve: L 3, R 4);
//     Web (position 2) switch 7 (Main: L 5, R 6);
//   network 2 "South": FM switch 9 (Main: L 9, R 10);
//   network 3 "West": FM switches 11 (Main: L 11, R 12) and 12 (Reserve: L 13, R 14).
//   Sources: 1 "Studio" (L 1, R 2), 20 "Emergency" (L 7, R 8), 21 "Emergency Reserve" (L 9,
//     R 10). Crash platform: Main -> 20, Reserve -> 21.
//   Workstations: masters 50 and 51; 11 controls every network.
//   Regions: North at 4001 (key "north-key"), South at 4002 (key "south-key").
#pragma once

#include <wx/timer.h>

#include <memory>
#include <string>

#include "config/ConfigTestFixture.h"
#include "crash/CrashScheduler.h"
#include "engine/EngineTestFixture.h"
#include "regions/RegionMonitor.h"
#include "shell/SlotGrid.h"
#include "support/RecordingView.h"

class CrashTestFixture : public ConfigTestFixture {
 protected:
  using Tallies = std::vector<std::pair<unsigned, wxString>>;

  void SetUp() override;
  void TearDown() override;

  // Sets the frozen clock to a local time.
  static void SetLocalTime(int year, wxDateTime::Month month, int day, int hour, int minute,
                           int second, int millisecond = 0);

  // What happened since the last call of each; handles pending events first.
  Tallies TakeTallies();
  std::vector<wxString> TakeLines();
  // The routers carry out every route requested so far; returns how many.
  int CompleteRoutes();

  void Command(const wxString& text, unsigned workstation = 50) {
    crash_->OnCrashCommand(text, workstation);
  }
  // The step timer fires.
  void Step() {
    stepTimer_.Stop();
    crash_->OnCrashStep();
  }

  unsigned regionsTimeout_ = 3900;  // seconds
  RecordingView view_;
  SlotGrid grid_{&view_};
  wxEvtHandler timerOwner_;
  wxTimer enableTimer_{&timerOwner_}, stepTimer_{&timerOwner_}, resendTimer_{&timerOwner_},
      releaseTimer_{&timerOwner_}, responseTimer_{&timerOwner_};
  std::unique_ptr<RegionMonitor> regions_;
  std::unique_ptr<CrashScheduler> crash_;
  RouteMadeForwarder forwarder_;

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};
