// The driver core: everything the window used to own, without the window. It is the event
// handler on which hub events, route-made events, log events and timer ticks arrive, and it
// shows what happens through a DriverView (the window, or the console in headless mode).
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <memory>

#include "crash/CrashScheduler.h"
#include "load/ConfigurationLoader.h"
#include "load/ConfigurationTree.h"
#include "load/ReloadHost.h"
#include "log/LogBook.h"
#include "protocol/MasterCommands.h"
#include "protocol/SlotDispatcher.h"
#include "protocol/SwitchCommandParser.h"
#include "regions/RegionMonitor.h"
#include "shell/DeviceSettings.h"
#include "shell/QuietTimer.h"
#include "shell/Resilience.h"
#include "shell/SlotGrid.h"
#include "shell/StateFile.h"
#include "status/StatusSlots.h"

class DriverView;
class GXPClient;
class ksLogEvent;
class NetworkEvent;
class ksRouterEvent;
class wxNIEvent;

class DriverCore : public wxEvtHandler, private ReloadHost {
 public:
  // Timer identifiers, one per timer.
  enum TimerId {
    kStateSaveTimer = 1,
    kTickTimer,
    kTxRxRetryTimer,
    kCrashEnableTimer,
    kCrashClockTimer,
    kCrashStepTimer,
    kReleaseTimer,
    kRegionResponseTimer,
    kRecallResendTimer,
  };

  // Window start-up up to the settings: timers (three started), bindings, log target.
  // `client` and `view` are not owned and must outlive the core.
  DriverCore(unsigned device, GXPClient* client, DriverView* view, const wxString& appName,
             const wxString& userSettingsFile = wxString());
  // The shutdown order: "Application close", layout, state file, log file, router views,
  // model.
  ~DriverCore() override;

  // The rest of window start-up, from the settings on. False when the device settings file is
  // missing: the program must end.
  bool Start(int gridColumns);

  unsigned GetDevice() const { return device_; }
  GXPClient* GetClient() const { return client_; }
  LogBook& GetLogBook() { return log_; }
  Resilience& GetResilience() { return resilience_; }
  ConfigurationLoader& GetLoader() { return loader_; }
  const ConfigurationTree& GetTree() const { return tree_; }
  SlotDispatcher& GetDispatcher() { return dispatcher_; }
  PollState& GetPollState() { return pollState_; }
  RegionMonitor& GetRegions() { return *regions_; }
  CrashScheduler& GetCrash() { return *crash_; }
  const StateFile& GetStateFile() const { return stateFile_; }
  // Writes the state file, unless the model did not load (then the last good file stays). A
  // failure is logged; a `periodic` save does not repeat the previous save's failure.
  void SaveStateFile(bool periodic = false);
  const DeviceSettings& GetSettings() const { return settings_; }
  wxTimer& GetTimer(TimerId id);

  template <typename... Args>
  void AddLog(const wxString& format, Args... args) {
    log_.AddLog(format, args...);
  }

  // Menu commands forwarded by the window.
  void OnQuit();
  void OnClearLog();
  void SetLogToFile(bool on) { log_.SetLogToFile(on); }
  void OnVerbose(bool checked) { verbose_ = checked; }
  bool IsVerbose() const { return verbose_; }
  // Inverts the scroll lock and returns its new state.
  bool ToggleScrollLock();
  void OnGoTxRx() { resilience_.GoTxRx(); }
  void OnGoRxOnly() { resilience_.GoRxOnly(); }
  wxString GetAboutText() const;

  // Writes the layout the view reports and the log switches.
  void SaveLayout();

  // Handlers, public so that tests can drive them.
  void OnLogEvent(ksLogEvent& event);
  void OnSlotWritten(wxNIEvent& event);
  void OnPoll(wxNIEvent& event);
  void OnSlotChanged(wxNIEvent& event);
  void OnDriverModeChanged(wxNIEvent& event);
  void OnDisconnect(wxNIEvent& event);
  void OnRouteMade(ksRouterEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnRoutingChanged(NetworkEvent& event);
  // The 250 ms tick: hold-offs, then snatchback windows (a waiting reload runs after one ends).
  void OnTick();

 private:
  bool LoadSettings(int gridColumns);
  SlotDispatcher::Handlers DispatchHandlers();
  CrashScheduler::Timers CrashTimers();
  MasterCommands::Hooks MasterHooks();

  // ReloadHost
  bool IsTxRx() override;
  unsigned GetOtherInstanceCount() override { return resilience_.GetOtherInstanceCount(); }
  bool IsHandoverPending() override;
  void SetReloadPending(bool pending) override { resilience_.SetReloadPending(pending); }
  void RemoveNetworkViews() override;
  void ListenToNetworkManager() override;
  void LoadStateFile() override;
  void PopulateTree() override;
  void PopulateGrid() override;
  void CreateNetworkViews() override;
  void StartTxRxRetryTimer(unsigned milliseconds) override;
  void PublishSlot(unsigned slot, const wxString& text) override;

  unsigned device_;
  GXPClient* client_;
  DriverView* view_;
  wxString appName_;
  unsigned internalDevice_ = 0;
  unsigned workstation_ = 0;
  bool verbose_ = false;
  DeviceSettings settings_;
  LogBook log_;
  Resilience resilience_;
  ConfigurationLoader loader_;
  ConfigurationTree tree_;
  SlotGrid grid_;
  PollState pollState_;
  SwitchCommandParser parser_;
  StatusSlots status_;  // before the dispatcher, which answers from it
  SlotDispatcher dispatcher_;
  StateFile stateFile_;
  std::unique_ptr<wxTimer> timers_[kRecallResendTimer + 1];
  std::unique_ptr<QuietTimer> tick_;   // the 250 ms tick, asleep while nothing is timed
  std::unique_ptr<QuietTimer> clock_;  // the crash clock
  // Made once the timers they drive exist.
  std::unique_ptr<RegionMonitor> regions_;
  std::unique_ptr<CrashScheduler> crash_;
  std::unique_ptr<MasterCommands> masterCommands_;
  bool modelLoaded_ = false;  // a configuration loaded, so the state file may be written
};
