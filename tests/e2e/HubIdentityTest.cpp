// The hub on one machine proves who drives: a local process of another user than the station's
// drivers, speaking the hub's frames as it likes (tests/e2e/hostile_hub_client.py, run as
// nobody), is only ever a panel. Needs root, to run the hostile client as another user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/ffile.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

// The hostile client, copied where the other user can read it whatever the checkout's rights.
class ReadableScript {
 public:
  ReadableScript() {
    char name[] = "/tmp/varnox-hostile-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    path_ = name;
    std::ifstream in(std::string(VARNOX_SOURCE_DIR) + "/tests/e2e/hostile_hub_client.py");
    std::ofstream(path_) << in.rdbuf();
    chmod(path_.c_str(), 0644);
  }
  ~ReadableScript() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class HubIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    CopyExampleConfig(config_, "300");
  }

  // Runs the hostile client as nobody (workstation `workstation`) with `actions`, waits for it
  // and returns its output: "hello 1", then "ACTION VALUE" per action.
  std::string Hostile(unsigned workstation, const std::vector<std::string>& actions,
                      std::chrono::seconds patience = std::chrono::seconds(60)) {
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        "/usr/bin/python3", script_.Path(),  hub_.Address(),  std::to_string(workstation)};
    argv.insert(argv.end(), actions.begin(), actions.end());
    ChildProcess client(argv);
    EXPECT_EQ(0, client.Wait(patience)) << client.Stderr();
    return client.Stdout();
  }
  std::string Instances() {
    const Lines lines = RunPanel(hub_.Address(), 99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  std::unique_ptr<E2EVarnox> Driver(unsigned workstation, const std::string& expected) {
    auto varnox =
        std::make_unique<E2EVarnox>(hub_.Address(), workstation, 12, config_.Path().ToStdString());
    EXPECT_TRUE(varnox->WaitFor("Router 'RESERVE' loaded")) << varnox->Process().Stdout();
    EXPECT_TRUE(WaitUntil([&] { return Instances() == expected; })) << Instances();
    return varnox;
  }
  Lines Polled() {
    return RunPanel(hub_.Address(), 55, {"poll", "12", "210", "216", "--timeout", "3"}).Lines();
  }
  // Record `slot` of the state file.
  std::string Record(unsigned slot) {
    wxFFile file(config_.File("dev_012.dat"), "rb");
    std::string record(256, '\0');
    if (!file.IsOpened() || !file.Seek((slot - 1) * 256) || file.Read(&record[0], 256) != 256) {
      return "(unreadable)";
    }
    return record.substr(0, record.find('\0'));
  }

  E2EHub hub_;
  TestFolder config_;
  ReadableScript script_;
};

TEST_F(HubIdentityTest, AnotherUsersProcessCannotDriveNameOrCommandAsAMaster) {
  const std::string unproven = "the connection is not proven to run as the station's driver user";
  // Before the real driver: a forger asks to drive device 12, and floods the names.
  EXPECT_EQ("hello 1\nregister:12 3\nnames:500:16384 0\n",
            Hostile(999, {"register:12", "names:500:16384"}));
  auto driver = Driver(101, "101T");
  const Lines before = Polled();
  ASSERT_EQ(7u, before.size());

  const struct {
    const char* action;
    int value;         // the hub's answer
    const char* line;  // its line, before ": " + unproven ("" for none)
  } cases[] = {
      {"register:12", 3, "Refused a driver of device 12 from workstation 999"},
      {"mode:12:3", 0, "Refused a mode change of device 12 from workstation 999"},
      {"tally:12:215:666", 0, "Refused tallies of device 12 from workstation 999"},
      {"route:MAIN:1:1", 0, "Refused a switch on router 'MAIN' from workstation 999"},
      {"name:12:1:HACKED", 0, "Refused a name of device 12 from workstation 999"},
      {"write:12:1:SUSTAIN:21=666", 0,
       "Refused a command in slot 1 of device 12 from workstation 999"},
      {"write:12:7:CRASH:1", 0, "Refused a command in slot 7 of device 12 from workstation 999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ("hello 1\n" + std::string(c.action) + " " + std::to_string(c.value) + "\n",
              Hostile(999, {c.action}));
    EXPECT_TRUE(hub_.Process().WaitForError(c.line, std::chrono::seconds(2)))
        << hub_.Process().Stderr();
  }
  const std::string hub = hub_.Process().Stderr();
  EXPECT_NE(std::string::npos, hub.find(unproven));
  // Nothing of the driver's moved, and its names went in.
  EXPECT_EQ("101T", Instances());
  EXPECT_EQ(before, Polled());
  EXPECT_EQ(std::string::npos, hub.find("names, the limit")) << hub;
  EXPECT_EQ(std::string::npos, hub.find("from workstation 101")) << hub;
  // The same workstation's studio commands still go.
  EXPECT_EQ("hello 1\nwrite:12:2:OFFER:21`13 1\n", Hostile(13, {"write:12:2:OFFER:21`13"}));
  EXPECT_TRUE(driver->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
  driver->Process().Signal(SIGTERM);
  EXPECT_EQ(0, driver->Process().Wait(std::chrono::seconds(10)));
  EXPECT_NE("666", Record(215));
  EXPECT_EQ(std::string::npos, driver->Process().Stdout().find("SUSTAIN"))
      << driver->Process().Stdout();
}

TEST_F(HubIdentityTest, IdlePanelsOfAnotherUserLeaveRoomForDriversAndNewPanels) {
  // 300 panels say hello and stay idle, more than the hub keeps for other users.
  std::vector<std::string> argv = {
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
      "/usr/bin/python3", script_.Path(),  hub_.Address(),  "13",
      "idle:299:30"};
  ChildProcess idle(argv);
  ASSERT_TRUE(idle.WaitForOutput("idle:299:30 ", std::chrono::seconds(30))) << idle.Stderr();
  auto driver = Driver(101, "101T");
  auto standby = Driver(102, "101T,102R");
  EXPECT_EQ("hello 1\nwrite:12:2:OFFER:21`13 1\n", Hostile(13, {"write:12:2:OFFER:21`13"}));
  EXPECT_TRUE(driver->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
  EXPECT_TRUE(hub_.Process().WaitForError("the longest idle panel gives way"));
}

}  // namespace
