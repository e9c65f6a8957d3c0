/*
 * Checks ConfigurationLoader::ReloadConfiguration against a fake ReloadHost that writes every host
 * call into the same log as the loader, so one list of lines shows the whole order. The fixture
 * loads the example configuration from a local folder. The tests copy a replacement from the
 * Config folder under GXP_CONFIG_SERVER, or fall back to the local file. The cases are waiting
 * while switching or in TxRx mode, a full rebuild, what survives it, removal of stale temporary
 * copies, and a failed read that leaves the running configuration in service.
 */
#include <unistd.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <functional>

#include "config/ConfigTestFixture.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "load/ConfigurationLoader.h"
#include "load/ConfigurationTree.h"
#include "load/ReloadHost.h"
#include "services/XmlFileReader.h"

namespace {

// Records every call as a line "<Call args>" of the same log book that the loader writes to,
// so that one list shows the order of calls and lines.
class FakeReloadHost : public ReloadHost {
 public:
  // The public fields steer the answers of the query methods and expose what the call methods did.
  explicit FakeReloadHost(LogBook* log) : log_(log) {}

  bool txrx = false;
  unsigned others = 0;
  bool handoverPending = false;
  bool reloadPending = false;
  int networkViews = 0;  // pages beyond the three fixed ones

  bool IsTxRx() override { return txrx; }
  unsigned GetOtherInstanceCount() override { return others; }
  bool IsHandoverPending() override { return handoverPending; }
  void SetReloadPending(bool pending) override {
    reloadPending = pending;
    Record(wxString::Format("<SetReloadPending %d>", pending));
  }
  void RemoveNetworkViews() override {
    networkViews = 0;
    Record("<RemoveNetworkViews>");
  }
  void ListenToNetworkManager() override { Record("<ListenToNetworkManager>"); }
  void LoadStateFile() override { Record("<LoadStateFile>"); }
  void PopulateTree() override {
    tree.PopulateTree();
    Record("<PopulateTree>");
  }
  void PopulateGrid() override { Record("<PopulateGrid>"); }
  void CreateNetworkViews() override {
    // The view count becomes the number of networks loaded at the time of the call, so a reload's
    // rebuild can be checked.
    networkViews = static_cast<int>(NetworkManager::Get()->GetNetworks().size());
    Record("<CreateNetworkViews>");
  }
  void StartTxRxRetryTimer(unsigned milliseconds) override {
    Record(wxString::Format("<StartTxRxRetryTimer %u>", milliseconds));
  }
  void PublishSlot(unsigned slot, const wxString& text) override {
    Record(wxString::Format("<PublishSlot %u %s>", slot, text));
  }

  // Filled by this host's PopulateTree, so that tests can dump what a reload produced.
  ConfigurationTree tree;

 private:
  void Record(const wxString& call) { log_->AddLine(call); }
  LogBook* log_;
};

// Networks 3, 4 and 5, with only switch 31, one source and workstation 12 in tarvin 2. There is no
// crash platform and no master workstation, so the tests can tell what a reload keeps from the
// example.
const char* const kServerConfiguration = R"(<varnox>
  <configuration>
    <level_types><level_type name="Audio"><router>MAIN</router></level_type></level_types>
    <switch_types><switch_type name="Mono"><level type="Audio" id="M"/></switch_type></switch_types>
    <platform_types><platform_type name="Tx"><switch type="Mono" id="A"/></platform_type>
    </platform_types>
  </configuration>
  <networks>
    <network id="3" name="East">
      <platform name="FM" type="Tx" position="1">
        <switch id="A" slot_base="31"><level id="M" index="5"/></switch>
      </platform>
    </network>
    <network id="4" name="West"/>
    <network id="5" name="Coast"/>
  </networks>
  <sources><source index="5" switch_type="Mono" name="Studio 5"><level id="M" index="5"/></source>
  </sources>
  <workstations>
    <workstation id="12"><tarvin>2</tarvin></workstation>
  </workstations>
</varnox>)";

// The share gets a Config subfolder, and the client's config path points at the local folder. The
// variable is unset so that the initial load reads the local copy of the example. The view
// listener is registered only after that load, and ClearLines drops the setup's lines so each test
// sees only its own.
class ReloadTest : public ConfigTestFixture {
 protected:
  void SetUp() override {
    ConfigTestFixture::SetUp();
    share_ = folder_ + "/share";
    ASSERT_TRUE(wxFileName::Mkdir(share_ + "/Config", 0700, wxPATH_MKDIR_FULL));
    local_ = folder_ + "/local";
    ASSERT_TRUE(wxFileName::Mkdir(local_, 0700));
    client_.configPath = local_;
    wxUnsetEnv("GXP_CONFIG_SERVER");

    host_ = std::make_unique<FakeReloadHost>(log_.get());
    loader_ = std::make_unique<ConfigurationLoader>(kDevice, log_.get(), &view_, host_.get());
    ASSERT_TRUE(WriteTextFile(local_ + "/varnox_012.xml", ExampleConfiguration()));
    ASSERT_TRUE(loader_->LoadConfiguration());
    NetworkManager::Get()->AddListener(&view_);
    ClearLines();
  }
  // Unsets the share variable, since some tests set it and it would otherwise outlive the test.
  void TearDown() override {
    wxUnsetEnv("GXP_CONFIG_SERVER");
    ConfigTestFixture::TearDown();
  }
  wxString LocalFile() const { return local_ + "/varnox_012.xml"; }
  wxString ServerFile() const { return share_ + "/Config/varnox_012.xml"; }

  wxString share_, local_;
  wxEvtHandler view_;
  std::unique_ptr<FakeReloadHost> host_;
  std::unique_ptr<ConfigurationLoader> loader_;
};

// The cases show the rules. A pending handover with TxRx off waits on switching. TxRx with a
// pending handover or another instance waits on TxRx. No pending handover with TxRx off, or TxRx
// with no other instance, goes ahead. For example, {false, true, 2} waits and {false, true, 0}
// does not.
TEST_F(ReloadTest, WaitsWhileSwitchingOrWhileActiveWithOtherInstances) {
  struct Case {
    bool handoverPending;
    bool txrx;
    unsigned others;
    const char* waitLine;  // null: goes ahead
  };
  const Case cases[] = {
      {true, false, 0, "Reload requested, waiting on switching to finish"},
      {true, true, 0, "Reload requested, currently in TxRx Mode"},
      {false, true, 2, "Reload requested, currently in TxRx Mode"},
      {true, false, 3, "Reload requested, waiting on switching to finish"},
      {false, false, 3, nullptr},
      {false, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    host_->handoverPending = c.handoverPending;
    host_->txrx = c.txrx;
    host_->others = c.others;
    // Clearing reloadPending lets each case show whether it set the flag itself.
    host_->reloadPending = false;
    ClearLines();
    loader_->ReloadConfiguration();
    const std::vector<wxString> lines = Lines();
    ASSERT_FALSE(lines.empty());
    if (c.waitLine) {
      EXPECT_EQ(lines, (std::vector<wxString>{c.waitLine, "<SetReloadPending 1>"}));
      EXPECT_TRUE(host_->reloadPending);
      EXPECT_EQ(NetworkManager::Get()->GetNetworks().size(), 2u) << "model untouched";
    } else {
      EXPECT_EQ(lines.front(), "Reload config file. Attempting to copy from server");
      EXPECT_EQ(lines.back(), "<StartTxRxRetryTimer 5000>");
      EXPECT_FALSE(host_->reloadPending);
    }
  }
}

// reloadPending starts true so the "<SetReloadPending 0>" line shows that the reload clears it.
// The expected list fixes the order: the copy, then removing the views, the routers, the host
// steps with their progress lines, and finally the TxRx retry timer.
TEST_F(ReloadTest, CopiesFromTheShareAndRebuildsInOrder) {
  ASSERT_TRUE(WriteTextFile(ServerFile(), kServerConfiguration));
  wxSetEnv("GXP_CONFIG_SERVER", share_);
  host_->reloadPending = true;
  loader_->ReloadConfiguration();

  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "Reload config file. Attempting to copy from server",
                         "Copied '" + ServerFile() + "' to '" + LocalFile() + "'",
                         "<SetReloadPending 0>",
                         "<RemoveNetworkViews>",
                         "Router 'MAIN' loaded",
                         "Router 'RESERVE' loaded",
                         "<ListenToNetworkManager>",
                         "Configuration reloaded - Now populate stuff",
                         "<LoadStateFile>",
                         "Configuration reloaded - DAT Loaded",
                         "<PopulateTree>",
                         "Configuration reloaded - Platform Tree Populated",
                         "<PopulateGrid>",
                         "Configuration reloaded - Data Grid Populated",
                         "<CreateNetworkViews>",
                         "Configuration reloaded - Network Views Populated",
                         "Configuration reloaded - go TxRx so other instances can reload",
                         "<StartTxRxRetryTimer 5000>",
                     }));
  // The copy went through a temporary file that is gone now.
  EXPECT_EQ(FilesIn(local_), (std::vector<wxString>{"varnox_012.xml"}));
  // One view for each of networks 3, 4 and 5.
  EXPECT_EQ(host_->networkViews, 3);
  EXPECT_FALSE(host_->reloadPending);
  // The fake ListenToNetworkManager registers nothing, so the empty list shows that the reload
  // removed the view the fixture added.
  EXPECT_TRUE(NetworkManager::Get()->GetListeners().empty()) << "the host registers again";
}

// The RESERVE pointer and tarvin 11's membership are taken from the example before the reload, so
// the test can compare them afterwards.
TEST_F(ReloadTest, ReplacesEverythingButWhatSurvives) {
  ksRouter* reserve = ksRouterManager::Get()->LoadRouterAndDependencies("RESERVE", true);
  ASSERT_TRUE(WorkstationList::Get()->IsInTarvin(11, 11));
  ASSERT_TRUE(WriteTextFile(ServerFile(), kServerConfiguration));
  wxSetEnv("GXP_CONFIG_SERVER", share_);
  loader_->ReloadConfiguration();

  const NetworkManager* manager = NetworkManager::Get();
  std::vector<unsigned> networks;
  for (const auto& entry : manager->GetNetworks()) networks.push_back(entry.first);
  EXPECT_EQ(networks, (std::vector<unsigned>{3, 4, 5}));
  std::vector<unsigned> switches;
  for (const auto& entry : manager->GetSwitches()) switches.push_back(entry.first);
  EXPECT_EQ(switches, (std::vector<unsigned>{31}));
  EXPECT_EQ(TypeRegistry::Get()->FindSwitchType("Stereo"), nullptr);
  EXPECT_NE(TypeRegistry::Get()->FindSwitchType("Mono"), nullptr);
  EXPECT_EQ(SourceList::Get()->GetSources().size(), 1u);
  EXPECT_TRUE(WorkstationList::Get()->GetMasters().empty());
  EXPECT_FALSE(WorkstationList::Get()->IsInTarvin(11, 11));
  EXPECT_TRUE(WorkstationList::Get()->IsInTarvin(12, 2));

  // What survives: the crash platform (the new file has none), the routers, the regions timeout.
  ASSERT_NE(manager->GetCrashPlatform(), nullptr);
  // The Main source 20 comes from the example's crash platform.
  EXPECT_EQ(manager->GetCrashPlatform()->GetSources().at("Main"), 20u);
  EXPECT_EQ(TypeRegistry::Get()->GetRouters().count(reserve), 1u);
  EXPECT_EQ(loader_->GetRegionsTimeout(), 3600u);
  // The tree shows only the new configuration.
  const wxString tree = host_->tree.Dump();
  EXPECT_NE(tree.Find("Network 003: 'East'"), wxNOT_FOUND);
  EXPECT_EQ(tree.Find("Radio North"), wxNOT_FOUND);
}

TEST_F(ReloadTest, WithoutAShareTheLocalFileLoads) {
  struct Case {
    const char* name;
    bool setShare;
    wxString share;
    wxString source;
  };
  // Each case fails the copy, and the path in the line shows the source that was tried. With the
  // variable unset, the path is the relative "Config/varnox_012.xml". In every case the untouched
  // local example loads, which the two networks confirm.
  const Case cases[] = {
      {"unset", false, "", "Config/varnox_012.xml"},
      {"unreachable", true, "/nonexistent/share", "/nonexistent/share/Config/varnox_012.xml"},
      {"file missing on share", true, share_, ServerFile()},
      // Outside text in a line shows its control characters escaped.
      {"control characters", true, "/no\nshare\x1b", "/no\\nshare\\x1b/Config/varnox_012.xml"},
  };
  for (const Case& c : cases) {
    if (c.setShare) {
      wxSetEnv("GXP_CONFIG_SERVER", c.share);
    } else {
      wxUnsetEnv("GXP_CONFIG_SERVER");
    }
    ClearLines();
    loader_->ReloadConfiguration();
    const std::vector<wxString> lines = Lines();
    // Six lines is the fewest the checked indices 0 to 4 plus a separate last line need.
    ASSERT_GE(lines.size(), 6u) << c.name;
    EXPECT_EQ(lines[1], "Failed to copy '" + c.source + "' to '" + LocalFile() + "'") << c.name;
    EXPECT_EQ(lines[2], "<SetReloadPending 0>");
    EXPECT_EQ(lines[3], "<RemoveNetworkViews>");
    EXPECT_EQ(lines[4], "Router 'MAIN' loaded") << c.name;
    EXPECT_EQ(lines.back(), "<StartTxRxRetryTimer 5000>") << c.name;
    EXPECT_EQ(NetworkManager::Get()->GetNetworks().size(), 2u) << c.name;
    EXPECT_EQ(FilesIn(local_), (std::vector<wxString>{"varnox_012.xml"})) << c.name;
  }
}

// A copy killed midway leaves its temporary file; the next start or copy removes every such
// file of this device, and nothing else.
TEST_F(ReloadTest, StaleTemporaryCopiesGoAtStartAndBeforeACopy) {
  struct Name {
    const char* name;
    bool stale;
  };
  // Going by the table, a stale copy is this device's file name, with or without a dot, followed
  // by exactly six letters or digits. Five or seven characters, ".bak", a dash, or another
  // device's prefix all stay.
  const Name names[] = {
      {"varnox_012.xmlAb12Cd", true},   // as the copy names it
      {"varnox_012.xml.zz9Y8x", true},  // the same with the prefix's dot kept
      {"varnox_012.xmlAb12C", false},
      {"varnox_012.xmlAb12Cde", false},
      {"varnox_012.xml.bak", false},
      {"varnox_012.xmlAb-2Cd", false},
      {"varnox_013.xmlAb12Cd", false},  // another device's
      {"notes.txt", false},
  };
  const auto plant = [&] {
    for (const Name& n : names) ASSERT_TRUE(WriteTextFile(local_ + "/" + n.name, "<varnox>"));
  };
  // Sorted, as the direct comparison with FilesIn expects.
  std::vector<wxString> kept = {"varnox_012.xml"};
  std::vector<wxString> removedLines;
  for (const Name& n : names) {
    if (n.stale) {
      removedLines.push_back("Removed stale temporary copy '" + local_ + "/" + n.name + "'");
    } else {
      kept.push_back(n.name);
    }
  }
  std::sort(kept.begin(), kept.end());
  std::sort(removedLines.begin(), removedLines.end());
  // Only the removal lines are compared, and sorted, because the test fixes no order of removal.
  const auto removed = [this] {
    std::vector<wxString> lines;
    for (const wxString& line : Lines()) {
      if (line.StartsWith("Removed ")) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };

  // At start: the first load.
  plant();
  // A separate loader with no view runs the first load; the files are planted again before each
  // later round.
  ConfigurationLoader(kDevice, log_.get(), nullptr, host_.get()).LoadConfiguration();
  EXPECT_EQ(FilesIn(local_), kept);
  EXPECT_EQ(removed(), removedLines);

  // Before a copy, also one that fails.
  for (const bool share : {true, false}) {
    if (share) {
      ASSERT_TRUE(WriteTextFile(ServerFile(), kServerConfiguration));
      wxSetEnv("GXP_CONFIG_SERVER", share_);
    } else {
      wxUnsetEnv("GXP_CONFIG_SERVER");
    }
    plant();
    ClearLines();
    loader_->ReloadConfiguration();
    EXPECT_EQ(FilesIn(local_), kept) << share;
    EXPECT_EQ(removed(), removedLines) << share;
  }
}

// A file that does not read is refused before anything of the running configuration goes:
// the switches, their states and routing, the views stay; "FAILED" still goes out, and no retry
// asks the other instances to reload.
TEST_F(ReloadTest, AFailedReloadKeepsTheRunningConfiguration) {
  struct Case {
    const char* name;
    std::function<bool()> spoil;  // turns the local file into one that does not load
    wxString detail;              // the line after the CRITICAL one
  };
  const auto write = [this](const char* text) { return WriteTextFile(LocalFile(), text); };
  // Each detail is the reader's message, with the file name and, for parse errors, the line and
  // column.
  const Case cases[] = {
      {"unclosed", [&] { return write("<varnox>\n  <networks>\n"); },
       LocalFile() + ":3:1: no element found"},
      {"mismatched", [&] { return write("<varnox>\n <networks></sources>\n</varnox>"); },
       LocalFile() + ":2:14: mismatched tag"},
      {"empty", [&] { return write(""); }, LocalFile() + ":1:1: no element found"},
      {"missing", [&] { return wxRemoveFile(LocalFile()); },
       LocalFile() + ": No such file or directory"},
      // Sparse: refused by its size before a byte of it is read.
      {"too large",
       [&] {
         // truncate extends the nine-byte file to one byte over the limit without writing data, so
         // the reader must refuse it by its size alone.
         return write("<varnox/>") &&
                truncate(LocalFile().fn_str(), XmlFileReader::kMaxFileBytes + 1) == 0;
       },
       LocalFile() + ": " +
           XmlFileReader::TooLargeReason(XmlFileReader::kMaxFileBytes + 1,
                                         XmlFileReader::kMaxFileBytes)},
  };
  // The switch map, the first switch's number and that switch's object are kept, to show later
  // that the same objects still serve.
  NetworkManager* manager = NetworkManager::Get();
  const NetworkManager::SwitchMap switchesBefore = manager->GetSwitches();
  ASSERT_FALSE(switchesBefore.empty());
  const int number = static_cast<int>(switchesBefore.begin()->first);
  const Switch* offered = switchesBefore.begin()->second;
  for (const Case& c : cases) {
    // Each round sets two views and a fresh tree, so the checks below show that the failed reload
    // touched neither.
    host_->networkViews = 2;
    host_->PopulateTree();
    const wxString tree = host_->tree.Dump();
    ASSERT_TRUE(c.spoil()) << c.name;
    Lines();  // the last round's queued lines
    ClearLines();
    loader_->ReloadConfiguration();
    // The variable is unset, so every case first fails the copy and then fails to read the local
    // file. The loader publishes FAILED on slot 5, and no retry timer starts.
    EXPECT_EQ(Lines(),
              (std::vector<wxString>{
                  "Reload config file. Attempting to copy from server",
                  "Failed to copy 'Config/varnox_012.xml' to '" + LocalFile() + "'",
                  "<SetReloadPending 0>",
                  "CRITICAL ERROR: Unable to load configuration file '" + LocalFile() + "'",
                  c.detail,
                  "Configuration failed to load",
                  "<PublishSlot 5 FAILED>",
                  "Configuration reload failed - the previous configuration stays in service",
              }))
        << c.name;
    EXPECT_EQ(manager->GetSwitches(), switchesBefore) << c.name << ": the same switch objects";
    EXPECT_EQ(manager->GetNetworks().size(), 2u) << c.name;
    EXPECT_FALSE(SourceList::Get()->GetSources().empty()) << c.name;
    EXPECT_FALSE(WorkstationList::Get()->GetWorkstations().empty()) << c.name;
    EXPECT_NE(TypeRegistry::Get()->FindSwitchType("Stereo"), nullptr) << c.name;
    EXPECT_EQ(host_->networkViews, 2) << c.name;
    EXPECT_EQ(host_->tree.Dump(), tree) << c.name;
    EXPECT_FALSE(host_->reloadPending) << c.name;
    // The switches are still commanded (by a master workstation of the example).
    manager->Offer(number, 50, true);
    EXPECT_EQ(offered->GetState(), SwitchState::Offered) << c.name;
    manager->Offer(-number, 50, true);
    EXPECT_EQ(offered->GetState(), SwitchState::Normal) << c.name;
    // Restores a readable local file so that the next case starts from the example again.
    ASSERT_TRUE(WriteTextFile(LocalFile(), ExampleConfiguration()));
  }
}

}  // namespace
