// The application without a window: the same core, a console view, SIGINT and SIGTERM as Quit
// (also while the configuration is being read), SIGHUP as RELOAD. Its command line answers
// --help, --version and --check-config without starting the driver.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"
#include "shell/CommandLine.h"
#include "shell/ConsoleView.h"

class DriverCore;

class HeadlessApp : public wxAppConsole {
 public:
  HeadlessApp();
  ~HeadlessApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override;
  bool OnCmdLineError(wxCmdLineParser& parser) override;
  bool OnInit() override;
  int OnExit() override;

  // Reloads the configuration (or marks a reload pending), as the master command does.
  void ReloadConfiguration();

 private:
  CommandLineRequest request_;
  ConsoleView view_;
  AppStartup startup_;
  std::unique_ptr<DriverCore> core_;
};
