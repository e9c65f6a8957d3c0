#include "shell/AppStartup.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>

#include "base/Clock.h"
#include "base/HeapPages.h"
#include "client/HubClient.h"
#include "log/LogBook.h"
#include "services/ClientSettings.h"
#include "shell/CommandLine.h"

namespace {
// Set once any driver of this process lost its hub; read after the application is gone.
bool g_hubLost = false;
// Set by EndWithStatus; -1: none.
int g_endStatus = -1;

// wx formats a trace message's arguments before it looks whether anyone traces its mask: every
// wxTimer start spent some 13 000 instructions on that. Nobody reads wx's traces unless WXTRACE
// names them, so without it they are not even formatted.
void SkipLibraryTraces() {
  if (!wxGetEnv("WXTRACE", nullptr)) wxLog::SetLogLevel(wxLOG_Debug);
}
}  // namespace

AppStartup::AppStartup(MessageBox box, LogLine log) : box_(std::move(box)), log_(std::move(log)) {
  KeepHeapPages();
  SkipLibraryTraces();
  if (!log_) {
    log_ = [](const wxString& line) {
      std::fprintf(stderr, "%s\n", static_cast<const char*>(line.utf8_str()));
      std::fflush(stderr);
    };
  }
}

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
  const ClientSettings settings = ClientSettings::FromEnvironment();
  wxString error;
  wxString note;
  client_ = CreateClient(settings, &error, &note);
  if (!note.empty()) log_(LogBook::FormatLine(Clock::Now(), note));
  if (client_) {
    SetClient(client_.get());
    if (client_->Connect(true, nullptr, 0, false) & kConnectedAsClient) return true;
    client_->Cleanup();
    error = wxString::Format("The hub at '%s' did not accept workstation %u", settings.hub,
                             settings.workstation);
  }
  box_("Varnox - Error",
       "Failed to connect to GXP as client. Check GXP is running with client mode enabled",
       MessageIcon::kError);
  // The box's text is fixed; the reason goes on the next line.
  log_(LogBook::FormatLine(Clock::Now(), error));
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
    if (client_->IsConnectionLost()) g_hubLost = true;
    client_->Cleanup();
    SetClient(nullptr);
    client_.reset();
  }
  lock_.Release();
}

int AppStartup::ExitStatus(int runStatus) {
  if (g_endStatus >= 0) return g_endStatus;
  return runStatus == 0 && g_hubLost ? kExitHubLost : runStatus;
}

void AppStartup::EndWithStatus(int status) { g_endStatus = status; }
