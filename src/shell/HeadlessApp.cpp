#include "shell/HeadlessApp.h"

#include <wx/cmdline.h>

#include <csignal>

#include "services/HubClient.h"
#include "shell/CommandLine.h"
#include "shell/DriverCore.h"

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
               [this](const wxString& line) { view_.AppendLogLine(line, true); }) {}

HeadlessApp::~HeadlessApp() = default;

void HeadlessApp::OnInitCmdLine(wxCmdLineParser& parser) { DeclareCommandLine(parser); }

bool HeadlessApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  device_ = ApplyCommandLine(parser, GetAppName());
  return true;
}

bool HeadlessApp::OnInit() {
  if (!wxAppConsole::OnInit()) return false;
  // Handled on the main loop, so the shutdown runs in order as after Quit, also for a signal
  // that arrives while the driver is still starting.
  SetSignalHandler(SIGINT, OnStopSignal);
  SetSignalHandler(SIGTERM, OnStopSignal);
  SetSignalHandler(SIGHUP, OnReloadSignal);
  if (!startup_.Begin(device_)) return false;
  core_ = std::make_unique<DriverCore>(device_, startup_.GetClient(), &view_, GetAppName());
  if (!core_->Start(0) || !startup_.RegisterDriver(core_.get(), device_)) {
    core_.reset();
    return false;
  }
  core_->GetResilience().ShowDriverMode();
  return true;
}

void HeadlessApp::ReloadConfiguration() {
  if (core_) core_->GetLoader().ReloadConfiguration();
}

int HeadlessApp::OnExit() {
  core_.reset();
  startup_.Exit();
  return wxAppConsole::OnExit();
}
