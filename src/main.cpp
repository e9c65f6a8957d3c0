// Chooses the application: the window when a display is available and --headless is not given,
// otherwise the headless driver. What needs no window (--help, --version, --check-config) runs
// headless too.
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>

#include "nats/NatsLink.h"
#include "shell/AppStartup.h"
#include "shell/CommandLine.h"
#include "shell/HeadlessApp.h"
#include "ui/VarnoxApp.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  KeepOpenSslUntilExit();
  bool headless = RunsWithoutWindow(argc, argv);
  if (!headless && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    // Running headless is the right answer on a server, but the operator who expected a window
    // must learn why there is none.
    std::fprintf(stderr, "No display (DISPLAY and WAYLAND_DISPLAY unset): running headless\n");
    std::fflush(stderr);
    headless = true;
  }
  if (headless) return HeadlessApp::Run(argc, argv);
  wxApp::SetInstance(new VarnoxApp);
  return AppStartup::ExitStatus(wxEntry(argc, argv));
}
