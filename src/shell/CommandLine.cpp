/*
 * Declares the command line on a wxCmdLineParser, applies the parsed result and prints the usage
 * together with the environment variables. Each path that ends the program early sets its status
 * through AppStartup::EndWithStatus and returns false. RunsWithoutWindow reads the raw argv,
 * before any parser exists.
 */
#include "shell/CommandLine.h"

#include <wx/cmdline.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "services/ClientSettings.h"
#include "shell/AppStartup.h"
#include "shell/DeviceSettings.h"

namespace {

// For an unknown option or a missing device.
constexpr int kUsageError = 2;

// The variables the programs read besides the client's own.
const ClientSettings::Variable kProgramVariables[] = {
    {"DISPLAY, WAYLAND_DISPLAY", "the display; both unset or empty: run headless"},
    {"HOME", "holds the per-host lock and the per-user settings (~/.varnox)"},
};

// The parser's usage, then the client's variables followed by the program's, with each name padded
// to 24 columns.
wxString UsageText(wxCmdLineParser& parser) {
  wxString text = parser.GetUsageString();
  text += "\nEnvironment:\n";
  const auto add = [&text](const ClientSettings::Variable& variable) {
    text += wxString::Format("  %-24s %s\n", variable.name, variable.meaning);
  };
  for (const auto& variable : ClientSettings::Variables()) add(variable);
  for (const auto& variable : kProgramVariables) add(variable);
  return text;
}

// Flushed at once, so the text is out before the program ends.
void Print(FILE* stream, const wxString& text) {
  std::fputs(static_cast<const char*>(text.utf8_str()), stream);
  std::fflush(stream);
}

}  // namespace

wxString ProgramVersion() { return VARNOX_VERSION; }

void DeclareCommandLine(wxCmdLineParser& parser) {
  parser.SetLogo("Pellam Y3 Varnox");
  // Optional to the parser so that --version needs none; ApplyCommandLine requires it.
  parser.AddParam("Device", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
  parser.AddSwitch("r", "reset", "Reset layout");
  parser.AddLongSwitch("headless", "Run without a window: log to standard output");
  parser.AddLongSwitch("check-config",
                       "Check the device's configuration files without starting; status 0 when "
                       "they load with no error line, 1 otherwise");
  parser.AddLongOption("config-path", "Configuration folder, in place of GXP_CONFIG_PATH");
  parser.AddLongSwitch("version", "Print the version and end");
  parser.AddSwitch("h", "help", "Print this help and end", wxCMD_LINE_OPTION_HELP);
}

unsigned ParseDevice(const wxString& text) {
  unsigned long device = 0;
  // A text that is not a base-10 number gives 0.
  if (!text.ToULong(&device, 10)) return 0;
  // Values that do not fit 32 bits also give 0. Both are refused later by IsValidDevice.
  return device > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(device);
}

// Unsigned wrap-around keeps the range check to one comparison: 1 gives 0 (valid), 999 gives 998
// (valid), 1000 gives 999 (refused), and 0 wraps to 0xFFFFFFFF (refused).
bool IsValidDevice(unsigned device) { return device - 1u <= 998u; }

bool ApplyCommandLine(wxCmdLineParser& parser, const wxString& appName,
                      CommandLineRequest* request) {
  // Checked before the device, so --version works without one.
  if (parser.Found("version")) {
    Print(stdout, wxString::Format("%s %s\n", appName, ProgramVersion()));
    AppStartup::EndWithStatus(0);
    return false;
  }
  if (parser.GetParamCount() == 0) {
    Print(stderr, "Parameter 'Device' must be specified.\n");
    return RefuseCommandLine(parser);
  }
  wxString configPath;
  // Everything that reads the folder (the client, the check) reads it from there.
  if (parser.Found("config-path", &configPath)) wxSetEnv("GXP_CONFIG_PATH", configPath);
  // Not range-checked here; CheckDevice does that during start-up.
  request->device = ParseDevice(parser.GetParam(0));
  request->checkConfig = parser.Found("check-config");
  // The reset is skipped under --check-config, so a check writes nothing. It runs during parsing,
  // before the lock is taken.
  if (parser.Found("r") && !request->checkConfig) {
    DeviceSettings(wxString(), appName, request->device).ResetLayout();
  }
  return true;
}

bool ShowCommandLineHelp(wxCmdLineParser& parser) {
  Print(stdout, UsageText(parser));
  AppStartup::EndWithStatus(0);
  return false;
}

bool RefuseCommandLine(wxCmdLineParser& parser) {
  Print(stderr, UsageText(parser));
  AppStartup::EndWithStatus(kUsageError);
  return false;
}

bool RunsWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Only exact matches count, so a value written as part of the same argument, such as --help=x,
    // is not recognised.
    for (const char* option : {"--headless", "--help", "-h", "--version", "--check-config"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}
