// The application with a window.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"
#include "shell/CommandLine.h"

class VarnoxFrame;

class VarnoxApp : public wxApp {
 public:
  VarnoxApp();
  ~VarnoxApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override;
  bool OnCmdLineError(wxCmdLineParser& parser) override;
  bool OnInit() override;
  int OnExit() override;

  static void ShowBox(const wxString& title, const wxString& text, MessageIcon icon);

 private:
  CommandLineRequest request_;
  AppStartup startup_;
};
