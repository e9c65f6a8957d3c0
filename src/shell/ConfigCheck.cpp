/*
 * Checks a device's configuration offline and prints one line per finding, then a verdict. Run
 * calls CheckInstallation, CheckDeviceSettings and CheckConfiguration in that order, and each
 * sends its lines through Report, which adds error lines to errors_. CheckConfiguration points
 * ksLog at a TaggedLines handler so that the loaders' messages collect in a LogBook, and then
 * reports each line without its time prefix. The verdict needs all three checks to succeed and
 * errors_ to be zero. The model singletons that the load fills are cleared afterwards.
 */
#include "shell/ConfigCheck.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include <vector>

#include "base/ksLog.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "crypto/HashKeyCipher.h"
#include "emberplus/EmberRouterBackend.h"
#include "engine/NetworkManager.h"
#include "load/ConfigurationLoader.h"
#include "log/LogBook.h"
#include "regions/RegionMonitor.h"
#include "services/ClientSettings.h"
#include "services/Installation.h"
#include "services/ksRouter.h"
#include "shell/ConsoleView.h"
#include "shell/DeviceSettings.h"

namespace {

// The tagged lines of the loaders, as the driver writes them ("Tag:  message").
class TaggedLines : public wxEvtHandler {
 public:
  // Writes each ksLog event as "Device:  message", with two spaces after the colon, in the same
  // format DriverCore::OnLogEvent uses.
  explicit TaggedLines(LogBook* log) : log_(log) {
    Bind(wxEVT_KSLOG, [this](ksLogEvent& event) {
      log_->AddLog("%s:  %s", event.GetDevice(), event.GetMessage());
    });
  }

 private:
  LogBook* log_;
};

// A loaded router is the only line of a clean load.
bool IsRouterLoadedLine(const wxString& message) {
  // Both ends must match, so "Router 'A' loaded" is a note, while "Router 'A' loaded twice" is
  // counted as an error.
  return message.StartsWith("Router '") && message.EndsWith("' loaded");
}

}  // namespace

ConfigCheck::ConfigCheck(unsigned device, const wxString& appName, Print print)
    : device_(device), appName_(appName), print_(std::move(print)) {}

void ConfigCheck::Report(const wxString& line, bool error) {
  // Notes are printed but not counted, so they never change the verdict.
  if (error) ++errors_;
  print_(line);
}

int ConfigCheck::Run() {
  // wxLogNull is scoped and silences wx's own log messages until Run returns.
  wxLogNull quiet;
  const wxString folder = ClientSettings::FromEnvironment().configPath;
  print_(wxString::Format("Checking the configuration of device %u in '%s'", device_, folder));
  // Each check runs even when an earlier one failed, because every result is stored before they
  // are combined, so one run prints every problem.
  const bool installation = CheckInstallation(folder);
  const bool settings = CheckDeviceSettings(folder);
  const bool configuration = CheckConfiguration();
  // For example, if all three checks return true but one line is neither a router-loaded line nor
  // a note, errors_ is 1, the result is kFaulty and the output reads "1 error line".
  const bool loads = installation && settings && configuration && errors_ == 0;
  print_(loads ? wxString("The configuration loads with no error line")
               : wxString::Format("The configuration does not load cleanly: %u error line%s",
                                  errors_, errors_ == 1 ? "" : "s"));
  return loads ? kLoads : kFaulty;
}

bool ConfigCheck::CheckInstallation(const wxString& folder) {
  Installation installation;
  wxString error, note;
  if (!installation.Load(folder, &error, &note)) {
    Report(error, true);
    return false;
  }
  if (!note.empty()) Report(note, false);
  // The manager is made offline with a null backend before it takes the installation, so the later
  // load describes routers without connecting to them.
  ksRouterManager* routers = ksRouterManager::Get();
  routers->SetOffline(true);
  routers->SetBackend(nullptr);
  routers->SetInstallation(installation);
  // Ember+ routers are known, though offline they get no backend.
  EmberRouterBackend::Register();
  return true;
}

bool ConfigCheck::CheckDeviceSettings(const wxString& folder) {
  const DeviceSettings settings(folder, appName_, device_);
  // A missing ini stops this check with a false result, and its message is printed in BoxLine
  // form, for example "Configuration error: Configuration file not found. <path>".
  if (!settings.IniExists()) {
    // What the start shows in its box before it ends.
    Report(ConsoleView::BoxLine("Configuration error",
                                "Configuration file not found.\n\n" + settings.GetIniPath()),
           true);
    return false;
  }
  Report("Using configuration file: " + settings.GetIniPath(), false);
  std::vector<wxString> problems;
  // The region keys in the configuration decrypt under this secret, as in a start.
  SetHashKeyCipherSecret(settings.ReadHashKeySecret(&problems));
  // The returned values are dropped because only their problem lines matter here.
  settings.ReadServiceWorkstation(&problems);
  settings.ReadRegionResponseWindow(&problems);
  // Each problem counts as an error, yet the method still returns true, so a bad entry fails the
  // verdict through errors_.
  for (const wxString& problem : problems) Report(problem, true);
  return true;
}

bool ConfigCheck::CheckConfiguration() {
  LogBook log(nullptr, wxString(), appName_, device_);
  // ~0u removes the line limit, so no loader line is dropped before it is reported.
  log.SetMaxLines(~0u);
  TaggedLines tagged(&log);
  // The previous target is restored once the load is done, so TaggedLines, which is local,
  // receives no events after this method returns.
  wxEvtHandler* previousTarget = ksLog::Get()->GetTarget();
  ksLog::Get()->SetTarget(&tagged);
  RegionMonitor regions(device_, nullptr, nullptr);
  ConfigurationLoader loader(device_, &log, nullptr, nullptr);
  loader.SetRegionsLoader([&regions](const wxXmlNode& element) { regions.LoadRegions(element); });
  NetworkManager::Get()->Init(device_, false);

  wxXmlDocument document;
  const bool read = loader.ReadDocument(&document);
  // Sections are loaded only from a document that was read; if the read fails, only the loader's
  // own lines are left to report.
  if (read) loader.LoadSections(*document.GetRoot());
  // Events still queued are handled while TaggedLines is the target, so their lines reach the
  // LogBook before the target is switched back.
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  ksLog::Get()->SetTarget(previousTarget);

  for (const wxString& line : log.GetLines()) {
    // Without the time: the check's lines are read as they come.
    const int at = line.Find(" - ");
    // The text after the first " - " is kept, so "12:00:01 - Router 'A' loaded" becomes "Router
    // 'A' loaded". A line without " - " is kept whole.
    const wxString message = at == wxNOT_FOUND ? line : line.Mid(static_cast<size_t>(at) + 3);
    Report(message, !IsRouterLoadedLine(message));
  }
  // This leaves the singletons empty, as the header promises for the check's process.
  NetworkManager::Get()->Clear();
  TypeRegistry::Get()->Clear();
  WorkstationList::Get()->Clear();
  SourceList::Get()->Clear();
  // The return value only says whether the document was read; the clean-load test is errors_ in
  // Run.
  return read;
}
