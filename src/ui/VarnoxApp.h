// The application with a window.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"

class VarnoxFrame;

class VarnoxApp : public wxApp {
 public:
  VarnoxApp();
  ~VarnoxApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnInit() override;
  int OnExit() override;

  static void ShowBox(const wxString& title, const wxString& text, MessageIcon icon);

 private:
  unsigned device_ = 0;
  AppStartup startup_;
};
