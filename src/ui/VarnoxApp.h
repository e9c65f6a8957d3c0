// The application with a window.
#pragma once

#include <wx/app.h>

#include <memory>

#include "shell/AppStartup.h"
#include "shell/CommandLine.h"

class VarnoxFrame;

class VarnoxApp : public CommandLineApp<wxApp> {
 public:
  VarnoxApp();
  ~VarnoxApp() override;

  bool OnInit() override;
  int OnExit() override;

  // Shows a modal OK box with the icon matching the MessageIcon.
  static void ShowBox(const wxString& title, const wxString& text, MessageIcon icon);

 private:
  // Constructed with ShowBox; OnInit begins it and OnExit ends it.
  AppStartup startup_;
};
