// Crash scheduling: in an emergency a master workstation crashes whole networks, every switch
// to its crash source. Crashing must first be enabled (for 45 minutes), runs at once or at a
// local time of day, and goes one network per 50 ms step so the event loop stays responsive.
// A crash recalls the regions, sends the recall again after 5 s to those that have not
// acknowledged it, and releases them after the regions timeout. The crash clock ticks every
// second: it starts a scheduled crash when its time comes and sends the regions' heartbeat.
//
// Published: slot 8 "1"/"0" (enabled), slot 9 the local crash time "%Y-%m-%d %H:%M", slot 4096
// the UTC "TO_RECALL:%Y-%m-%dT%H:%M:00"; the grid shows slots 8 and 9.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>

struct PollState;
class GXPClient;
class LogBook;
class RegionMonitor;
class wxTimer;

class CrashScheduler {
 public:
  static constexpr int kEnableMilliseconds = 45 * 60 * 1000;
  static constexpr int kStepMilliseconds = 50;
  static constexpr int kRecallResendMilliseconds = 5000;
  // The longest single start of a timer. The base library's timers count microseconds in an
  // int, so a start beyond about 35 minutes would expire at once: longer waits (the enable, a
  // release after the regions timeout) run in slices up to a deadline on the clock.
  static constexpr int kLongestTimerSlice = 20 * 60 * 1000;

  // The one-shot timers the scheduler drives; their expiries must call OnCrashEnableExpired,
  // OnCrashStep, OnRecallResend and OnRelease. Not owned. (The crash clock repeats every
  // second and is started by the driver.)
  struct Timers {
    wxTimer* enable = nullptr;
    wxTimer* step = nullptr;
    wxTimer* recallResend = nullptr;
    wxTimer* release = nullptr;
  };

  // Writes one cell of the data grid (slot, column 0 to 2, text).
  using GridCell = std::function<void(unsigned slot, int column, const wxString& text)>;

  // None of the pointers is owned; `gridCell` may be empty (no grid). `regionsTimeout` gives
  // the release delay in seconds when a crash starts.
  CrashScheduler(unsigned device, GXPClient* client, LogBook* log, RegionMonitor* regions,
                 GridCell gridCell, const Timers& timers, std::function<unsigned()> regionsTimeout);

  // A workstation accepted for crash commands as if it were a master; 0: none.
  void SetServiceWorkstation(unsigned workstation) { serviceWorkstation_ = workstation; }
  unsigned GetServiceWorkstation() const { return serviceWorkstation_; }
  // Master workstations, and the service workstation when one is set.
  bool MayCrash(unsigned workstation) const;

  // Slot 7: "ENABLE", "DISABLE", "CANCEL", "CRASH:HH-MM:networks" or "CRASH:NOW:networks".
  // Commands from any other workstation are ignored without a line.
  void OnCrashCommand(const wxString& text, unsigned workstation);
  // Starts the crash of the network list now (nothing while one is stepping).
  void StartCrash();

  // Timer handlers.
  void OnCrashStep();
  void OnCrashClock();
  // Whether the clock has a crash time to watch for (it then runs every second).
  bool IsCrashTimeArmed() const;
  // Milliseconds from `now` until the clock is next due with no crash time armed: just past the
  // next heartbeat mark.
  static int UntilNextHeartbeat(const wxDateTime& now);
  void OnCrashEnableExpired();
  void OnRecallResend();
  void OnRelease();

  // The master command REGION_TEST with its argument (the text after "REGION_TEST:").
  void OnRegionTestCommand(const wxString& argument);

  // Crash is disabled: "Crash is now disabled" under "QTR", and the crash slots and grid rows
  // say so. The network list is kept. Also the state at start-up.
  void Disable();

  // Region test mode: recalls say TEST_RECALL instead of RECALL.
  void SetRegionTestMode(bool on) { regionTestMode_ = on; }
  bool IsRegionTestMode() const { return regionTestMode_; }

  bool IsEnabled() const { return enabled_; }
  const wxString& GetNetworkList() const { return networks_; }
  // Local; invalid until a crash is scheduled.
  const wxDateTime& GetCrashTime() const { return crashTime_; }
  unsigned GetCrashWorkstation() const { return crashWorkstation_; }
  bool IsStepping() const;

  // Writes the grid rows of slots 8 and 9 from the present state (after a grid refill).
  void ShowGridRows();
  // Copies what polls report (enabled, pending time, networks, test mode) into `state`.
  void FillPollState(PollState* state) const;

 private:
  void Schedule(int hour, int minute);
  // Starts `timer` towards `deadline` (clock milliseconds), one slice at a time.
  static void StartTowards(wxTimer* timer, int64_t deadline);
  // On a slice's expiry: true (and the next slice started) while the deadline is ahead.
  static bool StillAhead(wxTimer* timer, int64_t deadline);
  // Slot 8, and 9 and 4096 emptied; grid rows of 8 and 9.
  void PublishEnabled();
  void PublishCrashTime(const wxString& local, const wxString& recall);
  void Publish(unsigned slot, const wxString& text);
  wxString RecallWord() const { return regionTestMode_ ? "TEST_RECALL" : "RECALL"; }
  void SendHeartbeatIfDue(const wxDateTime& now);

  unsigned device_;
  GXPClient* client_;
  LogBook* log_;
  RegionMonitor* regions_;
  GridCell gridCell_;
  Timers timers_;
  std::function<unsigned()> regionsTimeout_;
  unsigned serviceWorkstation_ = 0;

  bool enabled_ = false;
  int64_t enableDeadline_ = 0;   // clock milliseconds
  int64_t releaseDeadline_ = 0;  // clock milliseconds
  wxDateTime crashTime_;
  wxString networks_;
  unsigned crashWorkstation_ = 0;
  bool regionTestMode_ = false;
  wxString shownCrashTime_;        // what slot 9 last said, for the grid after a refill
  wxLongLong lastHeartbeat_ = -1;  // the heartbeat second last sent, in milliseconds
};
