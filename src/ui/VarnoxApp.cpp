/*
 * Starts the windowed driver: OnInit has AppStartup begin for the requested device, builds the
 * frame and registers its core, and any failure ends start-up with false. AppStartup is
 * constructed with ShowBox, which maps a MessageIcon to a wxMessageBox style.
 */
#include "ui/VarnoxApp.h"

#include <wx/cmdline.h>
#include <wx/msgdlg.h>

#include "client/HubClient.h"
#include "shell/CommandLine.h"
#include "shell/DriverCore.h"
#include "ui/VarnoxFrame.h"

VarnoxApp::VarnoxApp() : startup_(&VarnoxApp::ShowBox) {}

VarnoxApp::~VarnoxApp() = default;

void VarnoxApp::ShowBox(const wxString& title, const wxString& text, MessageIcon icon) {
  long style = wxOK;
  switch (icon) {
    case MessageIcon::kError:
      style |= wxICON_ERROR;
      break;
    case MessageIcon::kInformation:
      style |= wxICON_INFORMATION;
      break;
    case MessageIcon::kExclamation:
      style |= wxICON_EXCLAMATION;
      break;
  }
  wxMessageBox(text, title, style, nullptr);
}

bool VarnoxApp::OnInit() {
  if (!wxApp::OnInit()) return false;
  const unsigned device = request_.device;
  if (!startup_.Begin(device)) return false;
  auto* frame = new VarnoxFrame(device, startup_.GetClient(), GetAppName());
  // A frame whose core did not start, or whose registration is refused, is destroyed before
  // returning false, so no half-built window remains.
  if (!frame->IsStarted() || !startup_.RegisterDriver(frame->GetCore(), device)) {
    frame->Destroy();
    return false;
  }
  frame->GetCore()->GetResilience().ShowDriverMode();
  frame->Show();
  SetTopWindow(frame);
  return true;
}

int VarnoxApp::OnExit() {
  startup_.Exit();
  return wxApp::OnExit();
}
