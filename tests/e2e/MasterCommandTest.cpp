// Master commands through real processes: settings that survive a restart in the state file,
// a start that fails leaving the file alone, and RELOAD of two instances in turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/ffile.h>

#include <algorithm>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

// Master() sends from this workstation unless told otherwise; the example configuration makes it a
// master, and the test of an unparsable configuration shows it is not one without that file.
constexpr unsigned kMaster = 50;
// The state file holds 4095 records of 256 bytes each, and slot s starts at (s - 1) * 256; for
// example, slot 2102 starts at byte 537856.
constexpr size_t kStateFileSize = 4095 * 256;

// Reads the whole file so that two runs can be compared byte for byte; a file that cannot be
// opened gives an empty string, which then fails the size check.
std::string ReadBytes(const wxString& path) {
  std::string bytes;
  wxFFile in(path, "rb");
  if (!in.IsOpened()) return bytes;
  bytes.resize(static_cast<size_t>(in.Length()));
  in.Read(bytes.data(), bytes.size());
  return bytes;
}

// The text of one record of the state file.
std::string Record(const std::string& bytes, unsigned slot) {
  // Slots count from 1, and a record is padded with NULs, so the text ends at the first NUL. A
  // record with no NUL comes back as all 256 bytes.
  const std::string record = bytes.substr((slot - 1) * 256, 256);
  return record.substr(0, record.find('\0'));
}

// Each instance gets its own folder, so the two drivers never share a state file while they both
// run.
class MasterCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  // The driver logs "Crash is now disabled" once it has loaded, so calls made after Start() reach
  // a running model.
  std::unique_ptr<E2EVarnox> Start(unsigned workstation, const TestFolder& config,
                                   const std::map<std::string, std::string>& environment = {}) {
    auto varnox = std::make_unique<E2EVarnox>(hub_.Address(), workstation, 12,
                                              config.Path().ToStdString(), environment);
    EXPECT_TRUE(varnox->WaitFor("Crash is now disabled")) << varnox->Process().Stdout();
    return varnox;
  }
  // Device 1000, slot 12 lists the instances of device 12, such as "101T,102R". The result is
  // empty when the panel prints nothing.
  std::string Instances() {
    const Lines lines = RunPanel(hub_.Address(), 99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  // Status 0 only says the panel delivered the command: a refused master command also returns 0,
  // so a refusal shows up only in the driver's log.
  int Master(const std::string& text, unsigned workstation = kMaster) {
    return RunPanel(hub_.Address(), workstation, {"write", "12", "1", text}).status;
  }
  std::string Poll(unsigned slot) {
    const Lines lines =
        RunPanel(hub_.Address(), 99, {"poll", "12", std::to_string(slot), "--timeout", "3"})
            .Lines();
    return lines.empty() ? "<none>" : lines[0].second;
  }
  // A SIGTERM stop ends the run in order. The state file is read only after this call, once the
  // process has exited.
  static int Stop(E2EVarnox& varnox) {
    varnox.Process().Signal(SIGTERM);
    return varnox.Process().Wait(std::chrono::seconds(10));
  }

  E2EHub hub_;
  TestFolder configA_, configB_;
};

TEST_F(MasterCommandTest, SettingsSurviveARestartAndAFailedStartLeavesTheFile) {
  const wxString stateFile = configA_.File("dev_012.dat");
  {
    auto varnox = Start(101, configA_);
    EXPECT_EQ(0, Master("SUSTAIN:12=9"));
    EXPECT_EQ(0, Master("PIN:2=7788"));
    EXPECT_EQ(0, Master("PLATFORM:0=1,2:x"));
    // A non-master's command is echoed and refused.
    EXPECT_EQ(0, Master("PIN:1=1111", 13));
    EXPECT_TRUE(
        varnox->WaitFor("Workstation 13 sent master command 'PIN:1=1111' but is not a "
                        "master workstation"));
    EXPECT_TRUE(varnox->WaitFor("Source 9 set as sustaining source for switch 12"));
    EXPECT_TRUE(varnox->WaitFor("Network 2 'Radio South' pin changed to '7788'"));
    EXPECT_TRUE(varnox->WaitFor("Platform source 2000 has been edited"));
    EXPECT_EQ(0, Stop(*varnox));
  }
  // Slot 125 holds the sustaining source, 2102 the PIN of network 2 and 2000 the platform text set
  // above.
  const std::string saved = ReadBytes(stateFile);
  ASSERT_EQ(kStateFileSize, saved.size());
  EXPECT_EQ("9", Record(saved, 125));
  EXPECT_EQ("7788", Record(saved, 2102));
  EXPECT_EQ("1,2:x", Record(saved, 2000));
  // The PIN of network 1 would sit in record 2101; workstation 13's command was refused, so that
  // record stays empty.
  EXPECT_EQ("", Record(saved, 2101));

  {
    auto varnox = Start(101, configA_);
    EXPECT_EQ("9", Poll(125));
    EXPECT_EQ("7788", Poll(2102));
    EXPECT_EQ("1,2:x", Poll(2000));
    EXPECT_EQ(0, Stop(*varnox));
  }
  // A run that changes nothing must leave the file exactly as it was.
  EXPECT_EQ(saved, ReadBytes(stateFile));

  // A configuration that does not parse: the driver runs with an empty model and leaves the
  // last good file as it was, byte for byte.
  configA_.Write("varnox_012.xml", "<varnox><networks>");
  {
    auto varnox = Start(101, configA_);
    // Without a configuration there are no master workstations either.
    EXPECT_EQ(0, Master("PIN:2=9999"));
    EXPECT_TRUE(
        varnox->WaitFor("Workstation 50 sent master command 'PIN:2=9999' but is not a "
                        "master workstation"));
    EXPECT_EQ(0, Stop(*varnox));
  }
  EXPECT_EQ(saved, ReadBytes(stateFile));

  // A configuration without network 2: its PIN in the file is ignored, the rest applies.
  CopyExampleConfig(configA_, "1500");
  // The text is cut from the opening tag of network 2 up to "</networks>", so network 2 and every
  // network after it go.
  wxString text;
  wxFFile(configA_.File("varnox_012.xml")).ReadAll(&text, wxConvUTF8);
  const int south = text.Find("<network id=\"2\"");
  const int end = text.Find("</networks>");
  ASSERT_NE(wxNOT_FOUND, south);
  text.Remove(south, end - south);
  configA_.Write("varnox_012.xml", text);
  {
    auto varnox = Start(101, configA_);
    EXPECT_EQ("9", Poll(125)) << varnox->Process().Stdout();
    // The slot still answers, but with an empty value instead of the PIN stored in the file.
    EXPECT_EQ("", Poll(2102));  // answered like any slot, but nothing stored
    EXPECT_EQ(0, Stop(*varnox));
  }
}

TEST_F(MasterCommandTest, ReloadFromAMasterReloadsBothInstancesInTurn) {
  auto first = Start(101, configA_);
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T"; })) << Instances();
  auto second = Start(102, configB_);
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();
  auto watch = StartWatch(hub_.Address(), 12);

  // The reload goes around in turn: the TxRx first puts it off, the standby reloads and takes
  // TxRx, then the first reloads and takes TxRx back. So both instances end where they began.
  EXPECT_EQ(0, Master("RELOAD"));
  EXPECT_TRUE(first->WaitFor("Workstation 50 asked for configuration to be reloaded"));
  EXPECT_TRUE(first->WaitFor("Reload requested, currently in TxRx Mode"));
  EXPECT_TRUE(second->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  EXPECT_TRUE(second->Process().WaitForOutput("Attempt to go TxRx again", std::chrono::seconds(8)));
  EXPECT_TRUE(first->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  EXPECT_TRUE(first->Process().WaitForOutput("Must have gone TxRx", std::chrono::seconds(8)));
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();
  const Lines announced = PanelLines(watch->Stdout());
  // The reload is announced on slot 5 exactly once plainly and once with the master's workstation
  // number in brackets.
  EXPECT_EQ(
      1, std::count(announced.begin(), announced.end(), std::make_pair(5u, std::string("RELOAD"))))
      << watch->Stdout();
  EXPECT_EQ(1, std::count(announced.begin(), announced.end(),
                          std::make_pair(5u, std::string("[050] RELOAD"))))
      << watch->Stdout();

  // A handover on the active instance is mirrored by the other; the survivor of a kill keeps it.
  for (const auto& [workstation, text] :
       std::vector<std::pair<unsigned, std::string>>{{13, "OFFER:21`13"}, {11, "REQUEST:21`11"}}) {
    EXPECT_EQ(0, RunPanel(hub_.Address(), workstation, {"write", "12", "2", text}).status);
  }
  // The snapshot waits until the request is in the model, so both instances hold it when the TxRx
  // is killed.
  ASSERT_TRUE(WaitUntil([&] { return Poll(212) == "3"; })) << Poll(212);
  const Lines before =
      RunPanel(hub_.Address(), 55, {"poll", "12", "210", "219", "--timeout", "3"}).Lines();
  // A kill gives no orderly handover, so the standby must already hold the same values for slots
  // 210 to 219.
  first->Process().Signal(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; }, std::chrono::seconds(3)))
      << Instances();
  EXPECT_EQ(before,
            RunPanel(hub_.Address(), 55, {"poll", "12", "210", "219", "--timeout", "3"}).Lines());
}

}  // namespace
