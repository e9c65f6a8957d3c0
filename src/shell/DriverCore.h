// The driver core: everything the window used to own, without the window. It is the event
// handler on which hub events, route-made events, log events and timer ticks arrive, and it
// shows what happens through a DriverView (the window, or the console in headless mode).
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <memory>

#include "log/LogBook.h"
#include "shell/DeviceSettings.h"
#include "shell/Resilience.h"

class DriverView;
class GXPClient;
class ksLogEvent;
class ksRouterEvent;
class wxNIEvent;

class DriverCore : public wxEvtHandler {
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

 private:
  bool LoadSettings(int gridColumns);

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
  std::unique_ptr<wxTimer> timers_[kRecallResendTimer + 1];
};
