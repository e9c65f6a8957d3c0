// varnoxd, the driver for servers: no window libraries, the lines and settings of
// `varnox --headless`, and systemd's readiness and watchdog, heard on a notify socket of the
// test's own (systemd need not run). gxp-hub's readiness and watchdog the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/NotifySocket.h"
#include "support/TestFolder.h"

namespace {

// Runs `command` through the shell and gathers only its standard output, 4096 bytes at a time
// until fread returns 0. If popen fails the result is empty, so callers that need stderr redirect
// it themselves.
std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t size = 0;
  while ((size = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, size);
  pclose(pipe);
  return output;
}

// The log lines of an output without their time stamps ("YYYY-MM-DD HH:MM:SS - ").
std::vector<std::string> Unstamped(const std::string& output) {
  // The stamp "YYYY-MM-DD HH:MM:SS - " is 10 + 1 + 8 + 3 = 22 characters, so substr(22) leaves the
  // message. A line of 22 characters or fewer is kept whole.
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() > 22 ? line.substr(22) : line);
  return lines;
}

// Counts whole lines equal to `message`, not lines that merely contain it.
size_t Count(const std::vector<std::string>& messages, const std::string& message) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// varnoxd for device 12 with its own HOME (state file and logs there too), the example
// configuration and `environment`.
std::unique_ptr<ChildProcess> Daemon(const TestFolder& home,
                                     const std::map<std::string, std::string>& environment,
                                     const std::vector<std::string>& args = {"12"}) {
  // These defaults keep every file the daemon writes inside `home`. The loop below assigns by key,
  // so an entry in `environment` replaces a default of the same name.
  std::map<std::string, std::string> settings = {{"HOME", home.Path().ToStdString()},
                                                 {"GXP_CONFIG_PATH", ExampleConfig()},
                                                 {"GXP_LOG_PATH", home.File("log").ToStdString()},
                                                 {"VARNOX_STATE_PATH", home.Path().ToStdString()}};
  for (const auto& [name, value] : environment) settings[name] = value;
  // The program path comes first, then `args`, which default to the device number alone.
  std::vector<std::string> argv = {BuiltProgram("varnoxd")};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv, settings);
}

TEST(DaemonTest, LinksNoWindowLibraries) {
  // "2>&1" puts ldd's errors into the text too, so a failed ldd cannot pass silently.
  const std::string libraries = CommandOutput("ldd " + BuiltProgram("varnoxd") + " 2>&1");
  // Requiring the wx base library first means an empty or failed listing cannot pass the absence
  // checks below trivially.
  ASSERT_NE(std::string::npos, libraries.find("libwx_baseu")) << libraries;
  for (const char* window : {"libwx_gtk", "libgtk", "libgdk", "libX11", "libxcb", "libwayland",
                             "libcairo", "libpango", "libglib"}) {
    // A substring search, so any versioned name of each library counts as a match.
    EXPECT_EQ(std::string::npos, libraries.find(window)) << window << " in\n" << libraries;
  }
}

TEST(DaemonTest, SameLinesAndSettingsAsTheHeadlessWindowProgram) {
  // Both with the reset switch, which writes the per-user settings, on the in-process hub.
  const std::vector<std::vector<std::string>> programs = {
      {BuiltProgram("varnox"), "--headless", "-r", "12"}, {BuiltProgram("varnoxd"), "-r", "12"}};
  // One list of unstamped lines per program, in the order of `programs`.
  std::vector<std::vector<std::string>> lines;
  for (const auto& argv : programs) {
    SCOPED_TRACE(argv[0]);
    TestFolder home;
    ChildProcess driver(argv, {{"HOME", home.Path().ToStdString()},
                               {"GXP_CONFIG_PATH", ExampleConfig()},
                               {"GXP_LOG_PATH", home.File("log").ToStdString()},
                               {"VARNOX_STATE_PATH", home.Path().ToStdString()}});
    // Waits for that start-up line before SIGTERM, so both programs are stopped at the same point.
    ASSERT_TRUE(driver.WaitForOutput("Crash is now disabled")) << driver.Stderr();
    driver.Signal(SIGTERM);
    EXPECT_EQ(0, driver.Wait());
    // Stamps differ between the two runs, so they are cut off before comparing.
    lines.push_back(Unstamped(driver.Stdout()));
    EXPECT_TRUE(wxFileExists(home.File(".varnox")));
    EXPECT_FALSE(wxFileExists(home.File(".varnoxd")));
  }
  // Reached only when the loop completed, because an ASSERT inside it returns from the test.
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ("Application close", lines[1].back());
}

TEST(DaemonTest, TellsSystemdWhenReadyReloadingAndStoppingAndPingsTheWatchdog) {
  E2EHub hub;
  ASSERT_FALSE(hub.Address().empty()) << hub.Process().Stderr();
  NotifySocket notify;
  ASSERT_FALSE(notify.Path().empty());
  TestFolder home;
  auto daemon = Daemon(home, {{"GXP_HUB", hub.Address()},
                              {"GXP_WORKSTATION", "101"},
                              {"NOTIFY_SOCKET", notify.Path()},
                              {"WATCHDOG_USEC", "300000"}});

  // Ready only once the configuration is loaded and the driver registered.
  ASSERT_EQ("READY=1", notify.Next()) << daemon->Stderr();
  // Checked as soon as READY arrives: the configuration line must already be in the output by
  // then.
  EXPECT_NE(std::string::npos, daemon->Stdout().find("Router 'RESERVE' loaded"));

  // Every 150 ms from the main loop: about 7 in a second, 4 leave room for a loaded machine.
  const auto pings = notify.Until("", std::chrono::milliseconds(1000));
  EXPECT_GE(Count(pings, "WATCHDOG=1"), 4u);
  // Every message in that second is a ping; nothing else may be sent between READY and the reload.
  EXPECT_EQ(pings.size(), Count(pings, "WATCHDOG=1"));

  daemon->Signal(SIGHUP);
  auto reload = notify.Until("READY=1");
  // Pings keep arriving during the reload. Once they are removed, exactly RELOADING then READY
  // must remain.
  reload.erase(std::remove(reload.begin(), reload.end(), "WATCHDOG=1"), reload.end());
  EXPECT_EQ((std::vector<std::string>{"RELOADING=1", "READY=1"}), reload);
  EXPECT_TRUE(daemon->WaitForOutput("Configuration reloaded")) << daemon->Stdout();

  daemon->Signal(SIGTERM);
  const auto stop = notify.Until("STOPPING=1");
  // Pings may come before STOPPING=1, so only the last message is checked, and back() needs a
  // non-empty list.
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ("STOPPING=1", stop.back());
  EXPECT_EQ(0, daemon->Wait());
  EXPECT_NE(std::string::npos, daemon->Stdout().find("Application close"));
}

// Covers two cases: no WATCHDOG_USEC at all, and a WATCHDOG_PID set to the test's own pid, which
// is not the daemon's.
TEST(DaemonTest, NoWatchdogPingsUnlessTheWatchdogIsThisProcesss) {
  E2EHub hub;
  ASSERT_FALSE(hub.Address().empty()) << hub.Process().Stderr();
  // No time-out at all, and a time-out meant for another process (our parent's pid).
  const std::vector<std::map<std::string, std::string>> cases = {
      {}, {{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", std::to_string(getpid())}}};
  for (const auto& watchdog : cases) {
    // The trace shows 0 or 2 and so names the failing case.
    SCOPED_TRACE(watchdog.size());
    NotifySocket notify;
    TestFolder home;
    std::map<std::string, std::string> environment = {
        {"GXP_HUB", hub.Address()}, {"GXP_WORKSTATION", "101"}, {"NOTIFY_SOCKET", notify.Path()}};
    environment.insert(watchdog.begin(), watchdog.end());
    auto daemon = Daemon(home, environment);
    ASSERT_EQ("READY=1", notify.Next()) << daemon->Stderr();
    // 700 ms is well beyond the 200 ms time-out of the second case, so pings would have shown up
    // in that window.
    EXPECT_EQ("", notify.Next(std::chrono::milliseconds(700)));
    daemon->Signal(SIGTERM);
    // STOPPING=1 must be the very next message, with no ping in front of it.
    EXPECT_EQ("STOPPING=1", notify.Next());
    EXPECT_EQ(0, daemon->Wait());
  }
}

TEST(DaemonTest, WithoutANotifySocketTheDaemonRunsAsBefore) {
  E2EHub hub;
  ASSERT_FALSE(hub.Address().empty()) << hub.Process().Stderr();
  TestFolder home;
  auto daemon = Daemon(
      home, {{"GXP_HUB", hub.Address()}, {"GXP_WORKSTATION", "101"}, {"WATCHDOG_USEC", "200000"}});
  ASSERT_TRUE(daemon->WaitForOutput("Crash is now disabled")) << daemon->Stderr();
  // 400 ms is twice the 200 ms time-out. Without a socket to notify, the daemon must still be
  // running after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(daemon->Running());
  daemon->Signal(SIGTERM);
  EXPECT_EQ(0, daemon->Wait());
}

TEST(DaemonTest, HubTellsSystemdOnceItListensAndPingsWhileItServes) {
  NotifySocket notify;
  ASSERT_FALSE(notify.Path().empty());
  // Port 0 lets the system choose a port, so the check below matches only the address prefix.
  ChildProcess hub(
      {BuiltProgram("gxp-hub"), "--listen", "127.0.0.1:0", "--config-path", ExampleConfig()},
      {{"NOTIFY_SOCKET", notify.Path()}, {"WATCHDOG_USEC", "400000"}});
  ASSERT_EQ("READY=1", notify.Next()) << hub.Stderr();
  EXPECT_NE(std::string::npos, hub.Stdout().find("gxp-hub listening on 127.0.0.1:"));
  const auto pings = notify.Until("", std::chrono::milliseconds(1000));
  // With a 400 ms time-out, about 5 pings fit in a second at half that interval. 3 leaves room for
  // a slow machine.
  EXPECT_GE(Count(pings, "WATCHDOG=1"), 3u);
  hub.Signal(SIGTERM);
  const auto stop = notify.Until("STOPPING=1");
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ("STOPPING=1", stop.back());
  EXPECT_EQ(0, hub.Wait());
}

}  // namespace
