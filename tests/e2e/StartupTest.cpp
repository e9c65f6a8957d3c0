// The varnox process as an operator starts it: command line checks, the single-instance lock,
// the settings file, an orderly stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/TestFolder.h"

namespace {

class StartupTest : public testing::Test {
 protected:
  // A copy of the example configuration: the driver writes its state file there.
  void SetUp() override { CopyExampleConfig(config_, "10000"); }

  std::map<std::string, std::string> Environment(const wxString& home) const {
    return {{"HOME", home.ToStdString()},
            {"GXP_CONFIG_PATH", config_.Path().ToStdString()},
            {"GXP_LOG_PATH", (home + "/log").ToStdString()}};
  }
  std::unique_ptr<ChildProcess> Varnox(const std::vector<std::string>& args, const wxString& home,
                                       std::map<std::string, std::string> extra = {}) const {
    std::vector<std::string> argv = {BuiltProgram("varnox"), "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto environment = Environment(home);
    for (const auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<ChildProcess>(argv, environment);
  }

  TestFolder config_;
  TestFolder home_;
};

TEST_F(StartupTest, RunsUntilInterruptedAndStopsInOrder) {
  for (int signal : {SIGINT, SIGTERM}) {
    auto varnox = Varnox({"12"}, home_.Path());
    ASSERT_TRUE(varnox->WaitForOutput("--Application start--")) << varnox->Stderr();
    EXPECT_TRUE(varnox->WaitForOutput("Using configuration file: " +
                                      config_.File("dev_012.ini").ToStdString()));
    EXPECT_TRUE(varnox->Running());
    varnox->Signal(signal);
    EXPECT_EQ(0, varnox->Wait());
    EXPECT_NE(std::string::npos, varnox->Stdout().find("Application close"));
  }
}

// SIGTERM while the configuration is being read ends the read at its next block and the driver
// stops in order. The file is a pipe that never ends: a read that did not look for the stop
// would wait for the rest for ever.
TEST_F(StartupTest, SigtermStopsTheConfigurationReadUnderWay) {
  const std::string path = config_.File("varnox_012.xml").ToStdString();
  wxRemoveFile(path);
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  // Read and write: opening never waits, and the driver's read end always has a writer.
  const int pipe = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe, 0);
  const std::string part = "<varnox><notes>" + std::string(60000, 'x');
  auto varnox = Varnox({"12"}, home_.Path());
  ASSERT_TRUE(varnox->WaitForOutput("Using configuration file: ")) << varnox->Stderr();
  // Less than a block: the driver reads it and waits for the rest of the block.
  ASSERT_EQ(static_cast<ssize_t>(part.size()), write(pipe, part.data(), part.size()));
  varnox->Signal(SIGTERM);
  // The rest of the block and beyond (the document does not end), as fast as the pipe takes it.
  // A driver that saw the stop before its first block reads none of it.
  const std::string more(60000, 'x');
  size_t written = 0;
  WaitUntil(
      [&] {
        const ssize_t now = write(pipe, more.data() + written, more.size() - written);
        if (now > 0) written += static_cast<size_t>(now);
        return written >= 10000;
      },
      std::chrono::seconds(3));
  EXPECT_EQ(0, varnox->Wait(std::chrono::seconds(5)));
  close(pipe);
  const std::string out = varnox->Stdout();
  EXPECT_NE(std::string::npos,
            out.find(" - " + path + ": reading stopped: the program is asked to end\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" - Application close\n")) << out;
}

TEST_F(StartupTest, DeviceOutsideTheRangeIsRefused) {
  for (const char* device : {"0", "1000", "abc"}) {
    auto varnox = Varnox({device}, home_.Path());
    EXPECT_NE(0, varnox->Wait()) << device;
    EXPECT_EQ("Varnox - Error: Command line parameter must specify a device between 1 - 999.\n",
              varnox->Stderr())
        << device;
    EXPECT_EQ("", varnox->Stdout()) << device;
  }
}

TEST_F(StartupTest, MissingSettingsFileEndsTheProgram) {
  auto varnox = Varnox({"5"}, home_.Path());
  EXPECT_NE(0, varnox->Wait());
  EXPECT_EQ("Configuration error: Configuration file not found. " +
                config_.File("dev_005.ini").ToStdString() + "\n",
            varnox->Stderr());
}

TEST_F(StartupTest, OneInstancePerHostTwoHostsSideBySide) {
  auto first = Varnox({"12"}, home_.Path());
  ASSERT_TRUE(first->WaitForOutput("--Application start--"));
  auto second = Varnox({"13"}, home_.Path());
  EXPECT_NE(0, second->Wait());
  EXPECT_EQ(
      "Varnox - Information: Only one instance of the application may run on each host. "
      "Detected existing instance.\n",
      second->Stderr());

  TestFolder otherHome;
  auto other = Varnox({"12"}, otherHome.Path(), {{"GXP_WORKSTATION", "102"}});
  EXPECT_TRUE(other->WaitForOutput("--Application start--")) << other->Stderr();
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(other->Running());
}

TEST_F(StartupTest, ResetSwitchRewritesTheStoredLayout) {
  home_.Write(".varnox", "[012/Layout]\nWidth=900\nHeight=700\nPosX=300\nPosY=200\nMaximised=1\n");
  auto varnox = Varnox({"-r", "12"}, home_.Path());
  ASSERT_TRUE(varnox->WaitForOutput("--Application start--"));
  varnox->Signal(SIGTERM);
  EXPECT_EQ(0, varnox->Wait());
  const wxString stored = home_.Read(".varnox");
  for (const char* entry : {"Width=600", "Height=400", "PosX=0", "PosY=0", "Maximised=1"}) {
    EXPECT_NE(wxNOT_FOUND, stored.Find(entry)) << entry << " in " << stored;
  }
}

TEST_F(StartupTest, ClientThatCannotBeBuiltGivesTheBoxThenTheReason) {
  E2EHub hub;  // its port is taken
  ASSERT_FALSE(hub.Address().empty());
  TestFolder badInstallation;
  CopyExampleConfig(badInstallation, "10000");
  badInstallation.Write("installation.xml", "<installation><router name=\"MAIN\"");
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string reason;
  };
  const Case cases[] = {
      {"installation file",
       {{"GXP_CONFIG_PATH", badInstallation.Path().ToStdString()}},
       "Unable to read the installation file " +
           badInstallation.File("installation.xml").ToStdString() + ":1:"},
      {"hub address", {{"GXP_HUB", "nowhere"}}, "Cannot reach hub 'nowhere': "},
      {"hub not there", {{"GXP_HUB", "127.0.0.1:1"}}, "Cannot reach hub '127.0.0.1:1': "},
      {"port in use",
       {{"GXP_LISTEN", hub.Address()}},
       "Cannot listen on '" + hub.Address() + "': "},
  };
  for (const Case& c : cases) {
    auto varnox = Varnox({"12"}, home_.Path(), c.environment);
    EXPECT_NE(0, varnox->Wait()) << c.name;
    EXPECT_EQ(
        "Varnox - Error: Failed to connect to GXP as client. Check GXP is running with client "
        "mode enabled\n",
        varnox->Stderr())
        << c.name;
    // One time-stamped log line with the reason.
    const std::string out = varnox->Stdout();
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << c.name << ": " << out;
    EXPECT_NE(std::string::npos, out.find(" - " + c.reason)) << c.name << ": " << out;
  }
}

// gxp-hub refuses an installation file that is not well-formed in one message of its own, with
// the parser's reason and line in it, and nothing of the XML library's own ahead of it.
TEST_F(StartupTest, TheHubRefusesAMalformedInstallationInOneMessage) {
  TestFolder folder;
  folder.Write("installation.xml", "<installation>\n  <router name=\"MAIN\">\n</installation>\n");
  ChildProcess hub({BuiltProgram("gxp-hub"), "--listen", "127.0.0.1:0", "--config-path",
                    folder.Path().ToStdString()});
  EXPECT_EQ(1, hub.Wait());
  EXPECT_EQ("gxp-hub: Unable to read the installation file " +
                folder.File("installation.xml").ToStdString() + ":3:3: mismatched tag\n",
            hub.Stderr());
  EXPECT_EQ("", hub.Stdout());
}

TEST_F(StartupTest, WithoutADisplayTheDriverSaysItRunsHeadless) {
  // Device 0 ends start-up at once, after the line.
  auto varnox = std::make_unique<ChildProcess>(
      std::vector<std::string>{BuiltProgram("varnox"), "0"},
      std::map<std::string, std::string>{
          {"HOME", home_.Path().ToStdString()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_NE(0, varnox->Wait());
  EXPECT_EQ(
      "No display (DISPLAY and WAYLAND_DISPLAY unset): running headless\n"
      "Varnox - Error: Command line parameter must specify a device between 1 - 999.\n",
      varnox->Stderr());
}

}  // namespace
