#include "shell/CommandLine.h"

#include <wx/cmdline.h>

#include "shell/DeviceSettings.h"

void DeclareCommandLine(wxCmdLineParser& parser) {
  parser.SetLogo("Pellam Y3 Varnox");
  parser.AddParam("Device", wxCMD_LINE_VAL_STRING);
  parser.AddSwitch("r", "reset", "Reset layout");
  parser.AddLongSwitch("headless", "Run without a window: log to standard output");
}

unsigned ParseDevice(const wxString& text) {
  unsigned long device = 0;
  if (!text.ToULong(&device, 10)) return 0;
  return device > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(device);
}

bool IsValidDevice(unsigned device) { return device - 1u <= 998u; }

unsigned ApplyCommandLine(const wxCmdLineParser& parser, const wxString& appName) {
  const unsigned device = ParseDevice(parser.GetParam(0));
  if (parser.Found("r")) DeviceSettings(wxString(), appName, device).ResetLayout();
  return device;
}
