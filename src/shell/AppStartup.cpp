#include "shell/AppStartup.h"

#include <wx/intl.h>
#include <wx/utils.h>

#include "services/ClientSettings.h"
#include "services/HubClient.h"
#include "shell/CommandLine.h"

AppStartup::AppStartup(MessageBox box) : box_(std::move(box)) {}

AppStartup::~AppStartup() { Exit(); }

bool AppStartup::CheckDevice(unsigned device) {
  if (IsValidDevice(device)) return true;
  box_(_("Varnox - Error"), _("Command line parameter must specify a device between 1 - 999."),
       MessageIcon::kError);
  return false;
}

bool AppStartup::AcquireLock() {
  if (lock_.Acquire("Varnox", wxGetHomeDir())) return true;
  box_(_("Varnox - Information"),
       _("Only one instance of the application may run on each host. Detected existing "
         "instance."),
       MessageIcon::kInformation);
  return false;
}

bool AppStartup::ConnectClient() {
  wxString error;
  client_ = CreateClient(ClientSettings::FromEnvironment(), &error);
  if (client_) {
    SetClient(client_.get());
    if (client_->Connect(true, nullptr, 0, false) & kConnectedAsClient) return true;
    client_->Cleanup();
  }
  box_("Varnox - Error",
       "Failed to connect to GXP as client. Check GXP is running with client mode enabled",
       MessageIcon::kError);
  return false;
}

bool AppStartup::RegisterDriver(wxEvtHandler* driver, unsigned device) {
  const int result = client_->RegisterDevice(driver, device, true);
  if (result == kRegisterOk) {
    client_->RegisterForClosedown(driver);
    return true;
  }
  switch (result) {
    case kRegisterCannotConnect:
      box_("Varnox - Error", "Unable to connect to GXP as driver.", MessageIcon::kError);
      break;
    case kRegisterAlreadyRunning:
      box_("Varnox - Error",
           wxString::Format(
               "Unable to connect to GXP as driver. Device %u already running on this workstation.",
               device),
           MessageIcon::kError);
      break;
    case kRegisterDriverModeDisabled:
      box_("Varnox - Error", "Unable to connect to GXP as driver. Driver mode disabled.",
           MessageIcon::kError);
      break;
    default:
      break;
  }
  client_->Disconnect();
  return false;
}

void AppStartup::Exit() {
  if (client_) {
    client_->Cleanup();
    SetClient(nullptr);
    client_.reset();
  }
  lock_.Release();
}
