// The application without a window: the same core, a console view, SIGINT and SIGTERM as Quit.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"
#include "shell/ConsoleView.h"

class DriverCore;

class HeadlessApp : public wxAppConsole {
 public:
  HeadlessApp();
  ~HeadlessApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnInit() override;
  int OnExit() override;

  // Reloads the configuration (or marks a reload pending), as the master command does.
  void ReloadConfiguration();

 private:
  unsigned device_ = 0;
  ConsoleView view_;
  AppStartup startup_;
  std::unique_ptr<DriverCore> core_;
};
