// The command line shared by the programs that run the driver (with a window or headless):
// "Device", "r"/"reset", and our own options:
//
//   --headless           run without a window
//   --check-config       check the device's configuration offline and end (ConfigCheck)
//   --config-path DIR    the configuration folder, in place of GXP_CONFIG_PATH
//   --version            print the program's name and version and end
//   -h, --help           print the usage, the options and the environment variables and end
//
// A program that ends after its command line ends with a status of its own: 0 after --help
// and --version, 2 for an unknown option or a missing device (the usage follows on standard
// error), the check's status after --check-config. The application returns false from its
// initialisation and main returns AppStartup::ExitStatus, which reports that status.
#pragma once

#include <wx/string.h>

class wxCmdLineParser;

// The project's version, as CMake's project() gives it.
wxString ProgramVersion();

void DeclareCommandLine(wxCmdLineParser& parser);
// Base 10; a text that is not a number gives 0.
unsigned ParseDevice(const wxString& text);
bool IsValidDevice(unsigned device);

// What a parsed command line asks the program to do.
struct CommandLineRequest {
  unsigned device = 0;
  bool checkConfig = false;
};

// Applies a parsed command line for application `appName`: prints the version, sets the
// configuration folder, and with the reset switch rewrites the device's layout defaults. False
// when the program must end now (its exit status is set).
bool ApplyCommandLine(wxCmdLineParser& parser, const wxString& appName,
                      CommandLineRequest* request);
// For the application's OnCmdLineHelp: the usage on standard output, exit status 0. Returns
// false (the program ends).
bool ShowCommandLineHelp(wxCmdLineParser& parser);
// For the application's OnCmdLineError (the parser has printed what was wrong): the usage on
// standard error, exit status 2. Returns false (the program ends).
bool RefuseCommandLine(wxCmdLineParser& parser);

// Whether `argv` asks for something that needs no window (--headless, --help, --version,
// --check-config), so the headless application can run it without a display.
bool RunsWithoutWindow(int argc, char** argv);

// The command line handling both applications share: `Base` is wxApp or wxAppConsole.
template <typename Base>
class CommandLineApp : public Base {
 public:
  void OnInitCmdLine(wxCmdLineParser& parser) override { DeclareCommandLine(parser); }
  bool OnCmdLineParsed(wxCmdLineParser& parser) override {
    return ApplyCommandLine(parser, this->GetAppName(), &request_);
  }
  bool OnCmdLineHelp(wxCmdLineParser& parser) override { return ShowCommandLineHelp(parser); }
  bool OnCmdLineError(wxCmdLineParser& parser) override { return RefuseCommandLine(parser); }

 protected:
  CommandLineRequest request_;
};
