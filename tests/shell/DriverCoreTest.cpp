/*
 * Runs DriverCore against a fake GXP client and a recording view, then checks the boxes, log
 * lines, tree, grid and client calls that reached them. The fixture installs its fake client with
 * SetClient and removes it in the destructor, so each core built here talks to it.
 * UseExampleConfiguration copies the example device configuration into the test folder and loads
 * its installation into the router and workstation singletons; tests that use it clear SourceList
 * and reset the router manager afterwards. DriverModeTest instead joins two real HubClients to one
 * in-process HubCore through LocalLink, to watch TxRx and RxOnly changes reach each core.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/ffile.h>

#include <algorithm>

#include "base/ksLog.h"
#include "client/HubClient.h"
#include "config/SourceList.h"
#include "hub/HubCore.h"
#include "services/Installation.h"
#include "services/ksRouter.h"
#include "shell/DriverCore.h"
#include "support/FakeGXPClient.h"
#include "support/RecordingView.h"
#include "support/TestFolder.h"

namespace {

class DriverCoreTest : public testing::Test {
 protected:
  DriverCoreTest() {
    client_.configPath = folder_.Path();
    client_.logPath = folder_.File("log");
    SetClient(&client_);
  }
  // Clearing the installed client keeps it from pointing at this fixture's client once the fixture
  // is destroyed.
  ~DriverCoreTest() override { SetClient(nullptr); }
  // The example configuration in the test's folder, its installation's simulated routers and
  // workstations in place.
  void UseExampleConfiguration() {
    const wxString example = VARNOX_SOURCE_DIR "/examples/config";
    wxString configuration;
    ASSERT_TRUE(wxFFile(example + "/varnox_012.xml", "rb").ReadAll(&configuration, wxConvUTF8));
    folder_.Write("dev_012.ini", "[General]\n");
    folder_.Write("varnox_012.xml", configuration);
    Installation installation;
    ASSERT_TRUE(installation.Load(example));
    // Router-manager state left by an earlier test is cleared before the example installation is
    // set; the backend is set to null.
    ksRouterManager::Get()->Reset();
    ksRouterManager::Get()->SetInstallation(installation);
    ksRouterManager::Get()->SetBackend(nullptr);
    ksWorkstations::Get()->SetInstallation(installation);
  }
  std::unique_ptr<DriverCore> MakeCore() {
    return std::make_unique<DriverCore>(12, &client_, &view_, "varnox", folder_.File("user.conf"));
  }

  TestFolder folder_;
  FakeGXPClient client_;
  RecordingView view_;
};

// Without dev_012.ini, Start fails and shows exactly one exclamation box naming the ini path it
// looked for.
TEST_F(DriverCoreTest, MissingIniEndsStartUpWithItsBox) {
  auto core = MakeCore();
  EXPECT_FALSE(core->Start(3));
  ASSERT_EQ(1u, view_.boxes.size());
  EXPECT_EQ("Configuration error", view_.boxes[0].title);
  EXPECT_EQ("Configuration file not found.\n\n" + folder_.File("dev_012.ini"), view_.boxes[0].text);
  EXPECT_EQ(MessageIcon::kExclamation, view_.boxes[0].icon);
}

TEST_F(DriverCoreTest, StartUpReadsSettingsAndSubscribesToItsInstanceState) {
  folder_.Write("dev_012.ini", "[General]\nMaxLog=4\n");
  auto core = MakeCore();
  ASSERT_TRUE(core->Start(3));
  // MaxLog=4 in the ini file becomes the log book's line limit.
  EXPECT_EQ(4u, core->GetLogBook().GetMaxLines());
  EXPECT_EQ("Varnox - Device 12", view_.title);
  // Without a configuration file the device runs with an empty model.
  EXPECT_EQ((std::vector<wxString>{"--Application start--",
                                   "Using configuration file: " + folder_.File("dev_012.ini"),
                                   "CRITICAL ERROR: Unable to load configuration file '" +
                                       folder_.File("varnox_012.xml") + "'",
                                   folder_.File("varnox_012.xml") + ": No such file or directory"}),
            view_.Messages());
  // The tree still holds its fixed top-level groups when the model is empty.
  EXPECT_EQ(
      "configuration\n  level_types\n  switch_types\n  platform_types\n  Networks\n"
      "  Sources\n  Master Workstations\n  Workstations\n  Tarvins\n",
      view_.tree);
  // Start registers once with device 1000, slot and last both 12, and sends one InfoPoll to device
  // 1000.
  const auto registers = client_.CallsNamed("Register");
  ASSERT_EQ(1u, registers.size());
  EXPECT_EQ(1000u, registers[0].device);
  EXPECT_EQ(12u, registers[0].slot);
  EXPECT_EQ(12u, registers[0].last);
  ASSERT_EQ(1u, client_.CallsNamed("InfoPoll").size());
  EXPECT_EQ(1000u, client_.CallsNamed("InfoPoll")[0].device);
}

TEST_F(DriverCoreTest, LayoutAndLogSwitchesSurviveARestart) {
  folder_.Write("dev_012.ini", "[General]\n");
  {
    auto core = MakeCore();
    ASSERT_TRUE(core->Start(3));
    core->SetLogToFile(true);
    core->OnVerbose(true);
    view_.hasLayout = true;
    // The width the first view reports comes back, through user.conf, as the width applied to the
    // second view.
    view_.current.width = 812;
  }
  EXPECT_EQ("Application close", view_.Messages().back());
  RecordingView second;
  DriverCore core(12, &client_, &second, "varnox", folder_.File("user.conf"));
  ASSERT_TRUE(core.Start(3));
  EXPECT_EQ(812, second.applied.width);
  EXPECT_TRUE(second.logToFileChecked);
  EXPECT_TRUE(second.verboseChecked);
  EXPECT_TRUE(core.GetLogBook().IsLoggingToFile());
}

TEST_F(DriverCoreTest, DirectLinesComeBeforeTaggedLinesOfTheSameHandler) {
  auto core = MakeCore();
  // The tagged line is queued and reaches the view only when events are processed, so the direct
  // line logged after it appears first. Tagged lines read "TAG:  text", and an empty tag gives ":
  // second".
  ksLog::Get()->Log("QTR", "Switch 101 OFFERED by workstation 012 at 100%");
  core->AddLog("direct");
  ksLog::Get()->Log("", "second");
  ProcessEvents();
  EXPECT_EQ((std::vector<wxString>{"direct", "QTR:  Switch 101 OFFERED by workstation 012 at 100%",
                                   ":  second"}),
            view_.Messages());
}

TEST_F(DriverCoreTest, NoLogEventReachesAClosedCore) {
  // Destroying the core clears ksLog's target, so a later line has no core to reach.
  MakeCore().reset();
  ksLog::Get()->Log("QTR", "after close");
  EXPECT_EQ(nullptr, ksLog::Get()->GetTarget());
}

TEST_F(DriverCoreTest, DisconnectClosesTheView) {
  auto core = MakeCore();
  wxNIEvent event(wxEVT_NI_DISCONNECT);
  core->ProcessEvent(event);
  EXPECT_EQ(1, view_.closes);
}

TEST_F(DriverCoreTest, AboutNamesTheVersionAndTheRealCompiler) {
  const wxString text = MakeCore()->GetAboutText();
  // The text starts with the version and a compiler line, must not contain 4.4.1, and ends with
  // the fake client's system configuration.
  EXPECT_TRUE(text.StartsWith("Varnox " VARNOX_TEST_VERSION "\nCompiler version: ")) << text;
  EXPECT_EQ(wxNOT_FOUND, text.Find("4.4.1"));
  EXPECT_NE(wxNOT_FOUND, text.Find("\n\nSystem Configuration\nksni_tevor version: fake\nTEVOR V3"));
}

// Headless, nobody sees the configuration tree or the data grid: neither is built, and the log
// reads as it does with them, through a start and a reload.
class PagelessView : public RecordingView {
 public:
  // Overriding only this query is enough for the core to build neither the tree nor the grid.
  bool ShowsConfigurationPages() const override { return false; }
};

TEST_F(DriverCoreTest, AViewWithoutTheConfigurationPagesGetsNeitherTreeNorGrid) {
  ASSERT_NO_FATAL_FAILURE(UseExampleConfiguration());
  // Each run starts with an empty SourceList so the second run does not see the first run's
  // sources; the reload checks that the pages stay unbuilt after a reload as well.
  auto run = [this](RecordingView* view) {
    SourceList::Get()->Clear();
    DriverCore core(12, &client_, view, "varnox", folder_.File("user.conf"));
    ASSERT_TRUE(core.Start(3));
    core.GetLoader().ReloadConfiguration();
    ProcessEvents();
    EXPECT_EQ(core.GetTree().Dump().empty(), !view->ShowsConfigurationPages());
  };
  RecordingView pages;
  PagelessView pageless;
  run(&pages);
  run(&pageless);
  SourceList::Get()->Clear();
  ksRouterManager::Get()->Reset();

  EXPECT_NE(pages.tree, "");
  // The full view gets tree and grid content; the pageless one gets neither, and its grid is never
  // even cleared. The log lines and network views are the same for both.
  EXPECT_NE(pages.Cell(3011, 0), "");
  EXPECT_EQ(pageless.tree, "");
  EXPECT_TRUE(pageless.grid.empty());
  EXPECT_EQ(pageless.gridClears, 0);
  EXPECT_EQ(pageless.Messages(), pages.Messages());
  EXPECT_EQ(pageless.networkViews, pages.networkViews);
}

// The state file says what is wrong with it at start (a FIFO must not hold the start up), and a
// master's setting that cannot be saved is said at once, with the file and the reason.
TEST_F(DriverCoreTest, StateFileFaultsAreSaidAtStartAndAtTheSaveThatFailed) {
  ASSERT_NO_FATAL_FAILURE(UseExampleConfiguration());
  const wxString path = folder_.File("dev_012.dat");
  // With a FIFO at the state file's path, Start has to report the problem and go on with the
  // configured settings instead of waiting on the FIFO.
  ASSERT_EQ(0, mkfifo(path.fn_str(), 0600));
  {
    DriverCore core(12, &client_, &view_, "varnox", folder_.File("user.conf"));
    ASSERT_TRUE(core.Start(3));
    ProcessEvents();
    const std::vector<wxString> started = view_.Messages();
    EXPECT_NE(started.end(), std::find(started.begin(), started.end(),
                                       "State file '" + path +
                                           "' is a FIFO, not a file: the configured "
                                           "settings stay"));

    // Putting a directory at the path makes the save after the master command fail when the
    // temporary file is moved into place.
    wxRemoveFile(path);
    ASSERT_TRUE(wxFileName::Mkdir(path));
    view_.lines.clear();
    // The command text comes from workstation 50, which the first log line names as the sender.
    wxNIEvent sustain(wxEVT_NI_DEVICE, 12, 1, "SUSTAIN:11=9", 50);
    core.OnSlotWritten(sustain);
    ProcessEvents();
    EXPECT_EQ((std::vector<wxString>{"Workstation 50 sent master command 'SUSTAIN:11=9'",
                                     "Source 9 set as sustaining source for switch 11",
                                     "Unable to save state file '" + path +
                                         "': the temporary file cannot take its place (Is a "
                                         "directory)"}),
              view_.Messages());
  }
  // The singletons filled by the example configuration are cleared so later tests start empty.
  SourceList::Get()->Clear();
  ksRouterManager::Get()->Reset();
}

// Two instances of device 12 on one in-process hub.
class DriverModeTest : public testing::Test {
 protected:
  // Each instance has its own view, a HubClient linked to the shared hub, and a per-workstation
  // user file so the two cores do not share stored layouts.
  struct Instance {
    Instance(HubCore* hub, unsigned workstation, const TestFolder& folder) {
      ClientSettings settings;
      settings.workstation = workstation;
      settings.configPath = folder.Path();
      settings.logPath = folder.File("log");
      client = std::make_unique<HubClient>(settings, std::make_unique<LocalLink>(hub));
      client->Connect(true, nullptr, 0, false);
      core =
          std::make_unique<DriverCore>(12, client.get(), &view, "varnox",
                                       folder.File(wxString::Format("user%u.conf", workstation)));
    }
    RecordingView view;
    std::unique_ptr<HubClient> client;
    std::unique_ptr<DriverCore> core;
  };

  TestFolder folder_;
  HubCore hub_;
};

TEST_F(DriverModeTest, ModeChangesReachTheDriver) {
  Instance first(&hub_, 101, folder_);
  Instance second(&hub_, 102, folder_);
  // The first to register becomes TxRx, shown green with an editable grid; the second goes RxOnly,
  // logs "Going RxOnly", and its grid is read-only.
  ASSERT_EQ(kRegisterOk, first.client->RegisterDevice(first.core.get(), 12, true));
  ASSERT_EQ(kRegisterOk, second.client->RegisterDevice(second.core.get(), 12, true));
  ProcessEvents();
  EXPECT_EQ("TxRx", first.view.modeLabel);
  EXPECT_EQ("GREEN", first.view.modeColour.name);
  EXPECT_EQ("RxOnly", second.view.modeLabel);
  EXPECT_EQ("Going RxOnly", second.view.Messages().back());
  EXPECT_TRUE(first.view.gridEditable);
  EXPECT_FALSE(second.view.gridEditable);

  // Asking the RxOnly instance to go TxRx swaps the two: the first turns red and RxOnly, and the
  // hub state reads "101R,102T".
  second.core->OnGoTxRx();
  ProcessEvents();
  EXPECT_EQ("TxRx", second.view.modeLabel);
  EXPECT_EQ("RxOnly", first.view.modeLabel);
  EXPECT_EQ("RED", first.view.modeColour.name);
  EXPECT_EQ("101R,102T", hub_.Read(HubCore::kInternalDevice, 12));
}

TEST_F(DriverModeTest, SurvivorIsPromotedWhenTheTxRxInstanceGoes) {
  Instance first(&hub_, 101, folder_);
  auto second = std::make_unique<Instance>(&hub_, 102, folder_);
  // second registers first, so it starts as TxRx and first as RxOnly.
  ASSERT_EQ(kRegisterOk, second->client->RegisterDevice(second->core.get(), 12, true));
  ASSERT_EQ(kRegisterOk, first.client->RegisterDevice(first.core.get(), 12, true));
  ProcessEvents();
  EXPECT_EQ("RxOnly", first.view.modeLabel);
  // Destroying the TxRx instance ends its registration on the hub, and the surviving instance is
  // promoted.
  second.reset();
  ProcessEvents();
  EXPECT_EQ("TxRx", first.view.modeLabel);
}

}  // namespace
