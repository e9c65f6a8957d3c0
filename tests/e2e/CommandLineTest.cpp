// What the command line answers without starting the driver: --help, --version, a refused
// option, and --check-config, which loads the device's files offline and says whether they
// load cleanly. None of them needs a display, takes the lock or touches the hub, the state file
// or the log folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "services/ClientSettings.h"
#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/TestFolder.h"

namespace {

// Each test gets its own fixture and so its own empty home folder; HOME and GXP_LOG_PATH both
// point into it, which is what lets the broken-copy test check afterwards that no log folder or
// .varnox file appeared.
class CommandLineTest : public testing::Test {
 protected:
  // Without --headless, with a display that does not exist: nothing here may need one.
  std::unique_ptr<ChildProcess> Varnox(const std::vector<std::string>& args,
                                       const wxString& configPath = wxString()) const {
    // The program path comes first and the test's arguments follow unchanged and in order.
    std::vector<std::string> argv = {BuiltProgram("varnox")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Without a config path the variable points at a "none" path under the home folder that no
    // test here creates.
    std::map<std::string, std::string> environment = {
        {"HOME", home_.Path().ToStdString()},
        {"GXP_LOG_PATH", home_.File("log").ToStdString()},
        {"DISPLAY", ":97"},
        {"GXP_CONFIG_PATH",
         configPath.empty() ? home_.File("none").ToStdString() : configPath.ToStdString()}};
    return std::make_unique<ChildProcess>(argv, environment);
  }

  TestFolder home_;
};

TEST_F(CommandLineTest, HelpListsEveryOptionAndEnvironmentVariable) {
  // Both spellings must give the same whole usage on stdout, exit 0 and print nothing on stderr.
  for (const char* option : {"--help", "-h"}) {
    auto varnox = Varnox({option});
    EXPECT_EQ(0, varnox->Wait()) << option;
    const std::string out = varnox->Stdout();
    for (const char* text :
         {"Pellam Y3 Varnox", "Usage:", "-r, --reset", "--headless", "--check-config",
          "--config-path=<str>", "--version", "-h, --help", "DISPLAY", "HOME"}) {
      EXPECT_NE(std::string::npos, out.find(text)) << option << ": " << text << "\n" << out;
    }
    // Every variable ClientSettings lists must be named in the help, so a new variable that the
    // help leaves out fails here.
    for (const auto& variable : ClientSettings::Variables()) {
      EXPECT_NE(std::string::npos, out.find(variable.name)) << variable.name;
    }
    EXPECT_EQ("", varnox->Stderr());
  }
}

TEST_F(CommandLineTest, VersionIsTheProjectsAlone) {
  auto varnox = Varnox({"--version"});
  EXPECT_EQ(0, varnox->Wait());
  // VARNOX_TEST_VERSION is joined to the literals beside it, so stdout must be exactly this one
  // line.
  EXPECT_EQ("varnox " VARNOX_TEST_VERSION "\n", varnox->Stdout());
  EXPECT_EQ("", varnox->Stderr());
}

TEST_F(CommandLineTest, UnknownOptionsAndAMissingDeviceAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* complaint;
  };
  // Each complaint only has to appear somewhere in stderr; the empty case checks the
  // missing-device message, and {"12", "13"} checks that the extra positional argument is named.
  const Case cases[] = {
      {{"--nonsense", "12"}, "nonsense"},
      {{"-x", "12"}, "x"},
      {{"--config-path"}, "config-path"},
      {{}, "Parameter 'Device' must be specified."},
      {{"12", "13"}, "13"},
  };
  for (const Case& c : cases) {
    // (The window's toolkit needs its display before it reads the command line.)
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto varnox = Varnox(args);
    // Status 2 means a refused command line; a check that fails further down exits with 1 instead.
    EXPECT_EQ(2, varnox->Wait()) << c.complaint;
    const std::string err = varnox->Stderr();
    EXPECT_NE(std::string::npos, err.find(c.complaint)) << err;
    EXPECT_NE(std::string::npos, err.find("Usage:")) << err;
    EXPECT_EQ("", varnox->Stdout()) << c.complaint;
  }
}

TEST_F(CommandLineTest, CheckConfigPassesTheExample) {
  // The expected output shows dev_012.ini read from the --config-path folder, not from the "none"
  // default in GXP_CONFIG_PATH.
  auto varnox = Varnox({"--check-config", "12", "--config-path", ExampleConfig()});
  EXPECT_EQ(0, varnox->Wait()) << varnox->Stdout() << varnox->Stderr();
  // All of stdout is compared at once, so the line order counts, MAIN before RESERVE included.
  EXPECT_EQ("Checking the configuration of device 12 in '" + ExampleConfig() +
                "'\n"
                "Using configuration file: " +
                ExampleConfig() +
                "/dev_012.ini\n"
                "Router 'MAIN' loaded\n"
                "Router 'RESERVE' loaded\n"
                "The configuration loads with no error line\n",
            varnox->Stdout());
  EXPECT_EQ("", varnox->Stderr());
}

// The check takes no lock: it runs beside the driver it checks for, on the same host.
TEST_F(CommandLineTest, CheckConfigRunsBesideARunningDriver) {
  TestFolder config;
  CopyExampleConfig(config, "10000");
  // The driver is started directly, headless and without DISPLAY, and shares the fixture's home
  // folder with the check.
  auto driver = std::make_unique<ChildProcess>(
      std::vector<std::string>{BuiltProgram("varnox"), "--headless", "12"},
      std::map<std::string, std::string>{{"HOME", home_.Path().ToStdString()},
                                         {"GXP_CONFIG_PATH", config.Path().ToStdString()},
                                         {"GXP_LOG_PATH", home_.File("log").ToStdString()}});
  // The check starts only after the driver has printed the last router line, so the two overlap
  // while the driver is up.
  ASSERT_TRUE(driver->WaitForOutput("Router 'RESERVE' loaded")) << driver->Stderr();
  auto check = Varnox({"--check-config", "12"}, config.Path());
  EXPECT_EQ(0, check->Wait()) << check->Stdout() << check->Stderr();
  // The driver must outlive the check, then stop on SIGTERM with status 0.
  EXPECT_TRUE(driver->Running());
  driver->Signal(SIGTERM);
  EXPECT_EQ(0, driver->Wait());
}

// Each fault a start would log is printed; an XML error says file:line:column and why. Nothing
// is written anywhere.
TEST_F(CommandLineTest, CheckConfigFailsABrokenCopyAndSaysWhere) {
  struct Case {
    const char* name;
    std::function<void(const TestFolder&)> spoil;
    std::vector<std::string> expected;  // patterns of lines that must be printed
  };
  const Case cases[] = {
      {"not well-formed",
       [](const TestFolder& folder) {
         wxString text = folder.Read("varnox_012.xml");
         // Passing false replaces only the first match; dropping the closing tag breaks the XML,
         // so the error must give file:line:column.
         text.Replace("</networks>", "", false);
         folder.Write("varnox_012.xml", text);
       },
       {"CRITICAL ERROR: Unable to load configuration file '.*/varnox_012.xml'",
        ".*/varnox_012.xml:[0-9]+:[0-9]+: mismatched tag"}},
      {"unknown router",
       [](const TestFolder& folder) {
         wxString text = folder.Read("varnox_012.xml");
         text.Replace("<router>RESERVE</router>", "<router>RESERVED</router>", false);
         folder.Write("varnox_012.xml", text);
       },
       {"TypeRegistry:  Router 'RESERVED' of level type '.*' \\(line [0-9]+\\) is not in the "
        "installation: the level type goes without it"}},
      {"no installation",
       [](const TestFolder& folder) { wxRemoveFile(folder.File("installation.xml")); },
       {"No installation file '.*/installation.xml': running without routers or workstation "
        "names",
        "TypeRegistry:  Router 'MAIN' .*"}},
      {"no settings",
       [](const TestFolder& folder) { wxRemoveFile(folder.File("dev_012.ini")); },
       {"Configuration error: Configuration file not found. .*/dev_012.ini"}},
  };
  for (const Case& c : cases) {
    TestFolder config;
    CopyExampleConfig(config, "10000");
    // Each case spoils its own new copy, so one case's damage never reaches the next.
    c.spoil(config);
    auto varnox = Varnox({"--check-config", "12"}, config.Path());
    EXPECT_EQ(1, varnox->Wait()) << c.name;
    const std::string out = varnox->Stdout();
    for (const std::string& pattern : c.expected) {
      // The pattern is bracketed by a line start (or the start of output) and a newline, so it has
      // to match a whole printed line, not part of one.
      EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)" + pattern + "\n")))
          << c.name << ": " << pattern << "\n"
          << out;
    }
    EXPECT_NE(std::string::npos, out.find("The configuration does not load cleanly")) << out;
    // The state file is checked in each copy, while the log folder and .varnox are checked once
    // after the loop because every case shares home_.
    EXPECT_FALSE(wxFileExists(config.File("dev_012.dat"))) << c.name << ": no state file";
  }
  EXPECT_FALSE(wxDirExists(home_.File("log"))) << "no log folder";
  EXPECT_FALSE(wxFileExists(home_.File(".varnox"))) << "no user settings";
}

}  // namespace
