// Chooses the application: the window when a display is available and --headless is not given,
// otherwise the headless driver.
#include <wx/app.h>

#include <cstdlib>
#include <cstring>

#include "shell/HeadlessApp.h"
#include "ui/VarnoxApp.h"

int main(int argc, char** argv) {
  bool headless = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  if (headless) {
    wxApp::SetInstance(new HeadlessApp);
  } else {
    wxApp::SetInstance(new VarnoxApp);
  }
  return wxEntry(argc, argv);
}
