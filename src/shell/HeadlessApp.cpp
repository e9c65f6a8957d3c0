#include "shell/HeadlessApp.h"

#include <wx/cmdline.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>

#include "client/HubClient.h"
#include "nats/NatsLink.h"
#include "shell/CommandLine.h"
#include "shell/ConfigCheck.h"
#include "shell/DriverCore.h"
#include "shell/StopSignals.h"

namespace {

void OnStopSignal(int) {
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

// SIGHUP asks for a configuration reload, as a daemon's operator expects.
void OnReloadSignal(int) {
  if (auto* app = dynamic_cast<HeadlessApp*>(wxTheApp)) app->ReloadConfiguration();
}

}  // namespace

HeadlessApp::HeadlessApp()
    : startup_([this](const wxString& title, const wxString& text,
                      MessageIcon icon) { view_.ShowMessageBox(title, text, icon); },
               [this](const wxString& line) { view_.AppendLogLine(line, true); }),
      notifier_(CreateSystemdNotifier()) {}

HeadlessApp::~HeadlessApp() = default;

bool HeadlessApp::OnInit() {
  if (!wxAppConsole::OnInit()) return false;
  const unsigned device = request_.device;
  if (request_.checkConfig) {
    // Offline: no lock, no hub, no driver.
    if (!startup_.CheckDevice(device)) {
      AppStartup::EndWithStatus(ConfigCheck::kFaulty);
      return false;
    }
    AppStartup::EndWithStatus(ConfigCheck(device, GetAppName(), [](const wxString& line) {
                                std::printf("%s\n", static_cast<const char*>(line.utf8_str()));
                              }).Run());
    std::fflush(stdout);
    return false;
  }
  // Handled on the main loop, so the shutdown runs in order as after Quit, also for a signal
  // that arrives while the driver is still starting.
  SetSignalHandler(SIGINT, OnStopSignal);
  SetSignalHandler(SIGTERM, OnStopSignal);
  SetSignalHandler(SIGHUP, OnReloadSignal);
  // A stop that arrives while the configuration is read ends the read.
  StopSignals::Watch();
  if (!startup_.Begin(device)) return false;
  core_ = std::make_unique<DriverCore>(device, startup_.GetClient(), &view_, GetAppName());
  core_->GetLoader().SetStopCheck(&StopSignals::Requested);
  if (!core_->Start(0) || !startup_.RegisterDriver(core_.get(), device)) {
    core_.reset();
    return false;
  }
  core_->GetResilience().ShowDriverMode();
  // The configuration is loaded and the driver registered: from here a hang is worth a restart.
  notifier_->Ready();
  watchdog_ = std::make_unique<ServiceWatchdog>(notifier_.get());
  watchdog_->Start();
  return true;
}

void HeadlessApp::ReloadConfiguration() {
  // Runs from a signal's handler, not as an event.
  handled_ = true;
  if (!core_) return;
  notifier_->Reloading();
  core_->GetLoader().ReloadConfiguration();
  notifier_->Ready();
}

int HeadlessApp::FilterEvent(wxEvent& event) {
  if (event.GetEventType() != wxEVT_IDLE) handled_ = true;
  return CommandLineApp<wxAppConsole>::FilterEvent(event);
}

bool HeadlessApp::ProcessIdle() {
  if (!handled_ && !moreRequested_) {
    wxLog::FlushActive();
    DeletePendingObjects();
    return false;
  }
  handled_ = false;
  moreRequested_ = CommandLineApp<wxAppConsole>::ProcessIdle();
  return moreRequested_;
}

int HeadlessApp::OnExit() {
  watchdog_.reset();
  if (core_) notifier_->Stopping();
  core_.reset();
  startup_.Exit();
  return wxAppConsole::OnExit();
}

int HeadlessApp::Run(int argc, char** argv, const wxString& appName) {
  KeepOpenSslUntilExit();
  auto* app = new HeadlessApp;
  if (!appName.empty()) app->SetAppName(appName);
  wxApp::SetInstance(app);
  return AppStartup::ExitStatus(wxEntry(argc, argv));
}
