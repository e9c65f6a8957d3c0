// The application without a window: the same core, a console view, SIGINT and SIGTERM as Quit
// (also while the configuration is being read), SIGHUP as RELOAD. Its command line answers
// --help, --version and --check-config without starting the driver. Under a service manager it
// says when it is ready, reloading and stopping, and pings the manager's watchdog from its main
// loop.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"
#include "shell/CommandLine.h"
#include "shell/ConsoleView.h"
#include "shell/ServiceNotifier.h"
#include "shell/ServiceWatchdog.h"

class DriverCore;

class HeadlessApp : public CommandLineApp<wxAppConsole> {
 public:
  HeadlessApp();
  ~HeadlessApp() override;

  bool OnInit() override;
  int OnExit() override;

  // Reloads the configuration (or marks a reload pending), as the master command does.
  void ReloadConfiguration();

  // Idle events only after a wake-up that handled something. The loop wakes an idle driver for
  // the hub's pings, which the link answers where it reads them without handling any event;
  // nothing that an idle handler looks at (the quiet timers' work) can have changed then. Log
  // lines of other threads and objects due for deletion are still seen to at every idle moment.
  int FilterEvent(wxEvent& event) override;
  bool ProcessIdle() override;

  // Runs the headless application for the command line and returns the process's exit status.
  // `appName` names the per-user settings; empty: the executable's base name. The one start-up
  // path of `varnox --headless` and of `varnoxd`.
  static int Run(int argc, char** argv, const wxString& appName = wxString());

 private:
  ConsoleView view_;
  AppStartup startup_;
  std::unique_ptr<DriverCore> core_;
  std::unique_ptr<ServiceNotifier> notifier_;
  // Made once the driver runs: a timer needs the application's traits.
  std::unique_ptr<ServiceWatchdog> watchdog_;
  bool handled_ = true;         // an event other than an idle one since the last idle event
  bool moreRequested_ = false;  // the last idle event's handlers asked for another
};
