/*
 * Tests for ConfigurationLoader::LoadConfiguration that write a configuration file through the
 * fixture, load it, and then check the logged lines and the contents of the NetworkManager,
 * SourceList, WorkstationList and TypeRegistry singletons. The loader is rebuilt in SetUp for each
 * test with the fixture's log and a local event handler as its view. Within one test, cases that
 * share the singletons clear them, and the log, between loads. Faults in the file are expected to
 * be logged while the load still returns true. A missing, unparsable, oversized or stopped file
 * makes it return false with two lines.
 */
#include <unistd.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "config/ConfigTestFixture.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "load/ConfigurationLoader.h"
#include "services/XmlFileReader.h"

namespace {

// Collects the keys in the map's own iteration order, so the expected vectors in the tests assume
// that order (ascending for an ordered map).
template <typename Map>
std::vector<unsigned> KeysOf(const Map& map) {
  std::vector<unsigned> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

class ConfigurationLoaderTest : public ConfigTestFixture {
 protected:
  void SetUp() override {
    ConfigTestFixture::SetUp();
    // The view handler passed here is the one every loaded router is expected to list as its only
    // view.
    loader_ = std::make_unique<ConfigurationLoader>(kDevice, log_.get(), &view_, nullptr);
  }
  // The fixture writes here; the size and deletion tests work on this path directly.
  wxString FileName() const { return folder_ + "/varnox_012.xml"; }

  wxEvtHandler view_;
  std::unique_ptr<ConfigurationLoader> loader_;
};

TEST_F(ConfigurationLoaderTest, ExampleLoadsWithoutAValidationLine) {
  WriteConfiguration(ExampleConfiguration());
  ASSERT_TRUE(loader_->LoadConfiguration());
  EXPECT_EQ(Lines(), (std::vector<wxString>{"Router 'MAIN' loaded", "Router 'RESERVE' loaded"}));

  for (const char* name : {"MAIN", "RESERVE"}) {
    const ksRouter* router = ksRouterManager::Get()->LoadRouterAndDependencies(name, true);
    // Shows that the loader hands its view handler to each router it loads.
    EXPECT_EQ(router->GetViews(), (std::vector<wxEvtHandler*>{&view_})) << name;
  }
  const NetworkManager* manager = NetworkManager::Get();
  EXPECT_EQ(KeysOf(manager->GetNetworks()), (std::vector<unsigned>{1, 2}));
  // Switch 23 is counted among the switches although it is virtual.
  EXPECT_EQ(KeysOf(manager->GetSwitches()), (std::vector<unsigned>{11, 12, 13, 14, 21, 22, 23}));
  EXPECT_TRUE(manager->FindSwitch(23)->IsVirtual());
  EXPECT_EQ(KeysOf(SourceList::Get()->GetSources()), (std::vector<unsigned>{1, 2, 3, 4, 7, 9, 20}));
  EXPECT_EQ(KeysOf(WorkstationList::Get()->GetWorkstations()), (std::vector<unsigned>{11, 12, 13}));
  // The "50-51" range in the example expands to both numbers.
  EXPECT_EQ(WorkstationList::Get()->GetMasters(), (NumberSet{50, 51}));
  ASSERT_NE(manager->GetCrashPlatform(), nullptr);
  EXPECT_EQ(manager->GetCrashPlatform()->GetSources(),
            (PlatformSources::SourceMap{{"Main", 20}, {"Reserve", 20}}));
  // These differ from the 3900 and 30 a fresh loader reports, so the example's regions element was
  // read.
  EXPECT_EQ(loader_->GetRegionsTimeout(), 3600u);
  EXPECT_EQ(loader_->GetHeartbeatPeriod(), 30u);
  // Every workstation's own sources were accepted.
  for (const auto& entry : WorkstationList::Get()->GetWorkstations()) {
    EXPECT_EQ(entry.second->FindPlatformSources("Transmitter")->GetSources().size(), 2u);
  }
}

TEST_F(ConfigurationLoaderTest, FaultyCopyOfTheExampleShowsEachFault) {
  struct Fault {
    const char* find;
    const char* replace;
    const char* line;
  };
  // Direct lines come at once; tagged ones when the load's handler has returned.
  const Fault faults[] = {
      {R"(<monitor id="P" index="103"/>)", R"(<monitor id="P" index="P3"/>)",
       "Source: Monitor node bad"},
      {R"(<source index="4" switch_type="Stereo")", R"(<source index="4" switch_type="stereo")",
       "Source number 4 not defined or switch type stereo not defined"},
      {R"(<source index="9" )", R"(<source index="1" )", "Duplicate source number 1"},
      {R"(<source index="20" switch_type="Stereo" name="Emergency Loop">)",
       R"(<source index="20" switch_type="Stereo" name="Emergency Loop"><level id="C" index="1"/>)",
       "Source: index not defined or level type not defined"},
      {"", "", "Router 'MAIN' loaded"},
      {"", "", "Router 'RESERVE' loaded"},
      {R"(<switch id="Reserve" slot_base="12">)", R"(<switch id="Reserve" slot_base="11">)",
       "NetworkManager:  Switch: Slot 11 already allocated"},
      {R"(<platform name="DAB" type="Transmitter" position="2">)",
       R"(<platform name="DAB" type="Transmitter" position="1">)",
       "NetworkManager:  Network Radio North has duplicate platform position"},
      {R"(<switch id="Main" slot_base="23">)", R"(<switch id="Main" slot_base="230">)",
       "NetworkManager:  Switch 'Main' slot base 230 is above the highest switch number 199"},
  };
  wxString text = ExampleConfiguration();
  std::vector<wxString> expected;
  for (const Fault& fault : faults) {
    // An empty find marks a line produced by the unchanged part of the file; it keeps its place in
    // the expected order without editing the text.
    if (*fault.find) {
      // Replacing only the first match and asserting a count of 1 makes the test fail here if the
      // example no longer holds the text, instead of silently expecting a line that never comes.
      ASSERT_EQ(text.Replace(fault.find, fault.replace, false), 1u) << fault.find;
    }
    expected.push_back(fault.line);
  }
  WriteConfiguration(text);
  ASSERT_TRUE(loader_->LoadConfiguration());
  EXPECT_EQ(Lines(), expected);

  const NetworkManager* manager = NetworkManager::Get();
  // Only switches whose platforms and slots passed checking stay registered.
  EXPECT_EQ(KeysOf(manager->GetSwitches()), (std::vector<unsigned>{11, 21, 22}));
  EXPECT_EQ(KeysOf(manager->FindNetwork(1)->GetPlatforms()), (std::vector<unsigned>{1}));
  // Source 4 (unknown switch type) and the renamed source 9 are dropped, while source 20 stays
  // despite its refused level.
  EXPECT_EQ(KeysOf(SourceList::Get()->GetSources()), (std::vector<unsigned>{1, 2, 3, 7, 20}));
  // The refused monitor leaves no "P" entry on source 3.
  EXPECT_EQ(SourceList::Get()->Find(3)->GetMonitors().count("P"), 0u);
}

// An element written over several lines keeps every item: the line breaks and indentation
// around its text are not part of it. Any other stray text is refused as before.
TEST_F(ConfigurationLoaderTest, TextsWrittenOverSeveralLinesKeepEveryItem) {
  struct Edit {
    const char* find;
    const char* replace;
  };
  const Edit edits[] = {
      {"<router>Main</router>", "<router>\n        Main\n      </router>"},
      {"<router>RESERVE</router>", "<router>\r\n\tRESERVE \r\n</router>"},
      {"<master_workstations>50-51</master_workstations>",
       "<master_workstations>\n      50-51\n    </master_workstations>"},
      {"<networks>1-2</networks>", "<networks>\n        1,\n2\n      </networks>"},
      {"<networks>1</networks>", "<networks> 1 ,2\n</networks>"},  // "1 " stays refused
      {"<tarvin>13</tarvin>", "<tarvin>\n        13\n      </tarvin>"},
  };
  wxString text = ExampleConfiguration();
  // Both of tarvin 11's members.
  ASSERT_EQ(text.Replace("<tarvin>11</tarvin>", "<tarvin>\n        11\n      </tarvin>"), 2u);
  for (const Edit& edit : edits) {
    // Each remaining edit must match exactly once, as in the faults test.
    ASSERT_EQ(text.Replace(edit.find, edit.replace, false), 1u) << edit.find;
  }
  WriteConfiguration(text);
  ASSERT_TRUE(loader_->LoadConfiguration());
  EXPECT_EQ(Lines(), (std::vector<wxString>{"Router 'MAIN' loaded", "Router 'RESERVE' loaded"}));
  // Both router names, one of them padded with CR, LF and a tab, must resolve, so the level type's
  // router list holds two non-null entries.
  const std::vector<ksRouter*> routers =
      TypeRegistry::Get()->GetLevelTypes().begin()->second->routers;
  EXPECT_EQ(routers.size(), 2u);
  EXPECT_EQ(std::count(routers.begin(), routers.end(), nullptr), 0);

  const WorkstationList* list = WorkstationList::Get();
  EXPECT_EQ(list->GetMasters(), (NumberSet{50, 51}));
  // "1,\n2": the blank before a number is allowed, a line break is not.
  EXPECT_EQ(list->GetNetworksText(11), "1");
  EXPECT_EQ(list->GetNetworksText(12), "2");
  EXPECT_EQ(list->GetNetworksText(13), "2");
  // The multi-line "11" was accepted for both of its members and "13" for its one.
  EXPECT_EQ(list->GetTarvins(), (WorkstationList::TarvinMap{{11, 11}, {11, 12}, {13, 13}}));
}

// After the fixed line, a second one says where and why, as the parser or the system has it.
TEST_F(ConfigurationLoaderTest, UnreadableFilesFailWithTheCriticalLineThenWhereAndWhy) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    const char* detail;  // after the file name
  };
  const Case cases[] = {
      {"missing", nullptr, ": No such file or directory"},
      {"empty", "", ":1:1: no element found"},
      {"not well-formed", "<varnox>\n  <networks></varnox>", ":2:15: mismatched tag"},
      {"text only", "just text", ":1:1: syntax error"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><varnox/>",
       ":1:31: unknown encoding"},
  };
  for (const Case& c : cases) {
    // Removing the file first gives the "missing" case no file and keeps an earlier case's file
    // from leaking into the next.
    if (wxFileExists(FileName())) wxRemoveFile(FileName());
    if (c.text) WriteConfiguration(c.text);
    // Clearing the log makes each comparison cover only this case's two lines.
    ClearLines();
    EXPECT_FALSE(loader_->LoadConfiguration()) << c.name;
    EXPECT_EQ(Lines(), (std::vector<wxString>{
                           "CRITICAL ERROR: Unable to load configuration file '" + FileName() + "'",
                           FileName() + c.detail}))
        << c.name;
    // A failed read leaves no networks behind.
    EXPECT_TRUE(NetworkManager::Get()->GetNetworks().empty());
  }
}

// A file past the bound is refused by its size: a sparse file of zeros, which the parser would
// refuse as text, is never read.
TEST_F(ConfigurationLoaderTest, AFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
  WriteConfiguration("<varnox/>");
  const uint64_t size = XmlFileReader::kMaxFileBytes + 1;
  // Growing the file to one byte past the bound makes the expected line carry both numbers: the
  // size is kMaxFileBytes + 1 and the bound is kMaxFileBytes.
  ASSERT_EQ(truncate(FileName().fn_str(), static_cast<off_t>(size)), 0);
  EXPECT_FALSE(loader_->LoadConfiguration());
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "CRITICAL ERROR: Unable to load configuration file '" + FileName() + "'",
                         FileName() + ": the file has 33554433 bytes, more than the 33554432 a "
                                      "configuration file may have",
                     }));
}

// A stop asked for while the file is read (SIGTERM) ends the load between blocks.
TEST_F(ConfigurationLoaderTest, AStopEndsTheLoadBetweenBlocks) {
  wxString text = ExampleConfiguration();
  // Padding the file with four blocks of text forces several block reads, so the stop check is
  // consulted more than once.
  text.Replace("</varnox>",
               "<notes>" + wxString('x', 4 * XmlFileReader::kBlockBytes) + "</notes></varnox>");
  WriteConfiguration(text);
  int looks = 0;
  // The check answers true on its third call, and the load must not call it again after that.
  loader_->SetStopCheck([&looks] { return ++looks == 3; });
  EXPECT_FALSE(loader_->LoadConfiguration());
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "CRITICAL ERROR: Unable to load configuration file '" + FileName() + "'",
                         FileName() + ": reading stopped: the program is asked to end",
                     }));
  // A stopped load applies nothing from the part already read.
  EXPECT_TRUE(NetworkManager::Get()->GetNetworks().empty());
}

// One long text loaded in time growing with the square of its length (1.6 MB: half a minute).
// Generous: a few hundred milliseconds are expected; the benchmark has the figures.
TEST_F(ConfigurationLoaderTest, ALongNumberListLoadsInSeconds) {
  // Appending ",51" three characters at a time from "50" stops at 6,400,001 characters, about 2.13
  // million numbers, well beyond the 10000 the list may expand to.
  std::string list = "50";
  while (list.size() < 6'400'000) list += ",51";
  wxString text = ExampleConfiguration();
  ASSERT_EQ(text.Replace("<master_workstations>50-51</master_workstations>",
                         "<master_workstations>" + list + "</master_workstations>"),
            1u);
  WriteConfiguration(text);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(loader_->LoadConfiguration());
  // The test only bounds the time; the refusal line below shows the list was parsed and rejected
  // rather than skipped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "Router 'MAIN' loaded",
                         "Router 'RESERVE' loaded",
                         "WorkstationList:  Master workstations list refused: it expands to "
                         "more than 10000 numbers",
                     }));
}

TEST_F(ConfigurationLoaderTest, SectionsAreFoundByNameInAnyCaseAndOnlyTheFirstIsRead) {
  const wxString types = R"(
  <Configuration>
    <level_types><level_type name="A"><router>RESERVE</router></level_type></level_types>
    <switch_types><switch_type name="S"><level type="A" id="L"/></switch_type></switch_types>
    <platform_types><platform_type name="P"><switch type="S" id="M"/></platform_type>
    </platform_types>
  </Configuration>)";
  struct Case {
    const char* name;
    wxString text;
    std::vector<unsigned> networks;
    std::vector<unsigned> sources;
  };
  const Case cases[] = {
      {"root of any name, sections in other cases",
       "<anything>" + types + R"(<NETWORKS><network id="4"/></NETWORKS>
        <Sources><source index="6" switch_type="S"/></Sources></anything>)",
       {4},
       {6}},
      {"sections in any order",
       R"(<x><sources><source index="6" switch_type="S"/></sources>)" + types + "</x>",
       {},
       {6}},
      {"second networks section ignored",
       "<x>" + types + R"(<networks><network id="4"/></networks>
        <networks><network id="5"/></networks></x>)",
       {4},
       {}},
      {"only the types", "<x>" + types + "</x>", {}, {}},
  };
  for (const Case& c : cases) {
    // The singletons keep state between loads, so each case starts empty to make its expected keys
    // its own.
    NetworkManager::Get()->Clear();
    TypeRegistry::Get()->Clear();
    SourceList::Get()->Clear();
    WriteConfiguration(c.text);
    ClearLines();
    // A file holding only types, or sections in any order, still loads successfully.
    EXPECT_TRUE(loader_->LoadConfiguration()) << c.name;
    EXPECT_EQ(KeysOf(NetworkManager::Get()->GetNetworks()), c.networks) << c.name;
    EXPECT_EQ(KeysOf(SourceList::Get()->GetSources()), c.sources) << c.name;
    // The router the types name is reported whatever else the file holds.
    EXPECT_EQ(Lines(), (std::vector<wxString>{"Router 'RESERVE' loaded"})) << c.name;
  }
}

TEST_F(ConfigurationLoaderTest, RegionsSettingsAndTheRegionsHandOver) {
  std::vector<wxString> handedOver;
  loader_->SetRegionsLoader(
      [&handedOver](const wxXmlNode& node) { handedOver.push_back(node.GetName()); });
  // These are the values before any file sets them.
  EXPECT_EQ(loader_->GetRegionsTimeout(), 3900u);
  EXPECT_EQ(loader_->GetHeartbeatPeriod(), 30u);
  struct Case {
    const char* element;  // "" for none
    unsigned timeout;
    unsigned heartbeat;
  };
  // Cases run in order on one loader, so each expected pair depends on the case before it. The
  // bare mixed-case element resets both to the defaults. "120s" keeps its leading number and "x"
  // gives 0. A "Timeout" attribute in another case is not matched and also gives the defaults.
  const Case cases[] = {
      {R"(<regions_crash timeout="600" heartbeat="45"/>)", 600, 45},
      {"", 600, 45},  // a file without the element sets nothing
      {"<Regions_Crash/>", 3900, 30},
      {R"(<regions_crash timeout="120s" heartbeat="x"/>)", 120, 0},
      {R"(<regions_crash Timeout="5"/>)", 3900, 30},
  };
  for (const Case& c : cases) {
    handedOver.clear();
    WriteConfiguration(wxString("<x>") + c.element + "</x>");
    ASSERT_TRUE(loader_->LoadConfiguration());
    EXPECT_EQ(loader_->GetRegionsTimeout(), c.timeout) << c.element;
    EXPECT_EQ(loader_->GetHeartbeatPeriod(), c.heartbeat) << c.element;
    // The element is handed over once whenever present, including in mixed case, and not at all
    // when absent.
    EXPECT_EQ(handedOver.size(), *c.element ? 1u : 0u) << c.element;
  }
}

TEST_F(ConfigurationLoaderTest, CrashPlatformIsReplacedOnlyByAValidOne) {
  wxString withoutCrash = ExampleConfiguration();
  const int start = withoutCrash.Find("<crash_platform");
  // 17 is the length of "</crash_platform>", so the erased span ends after the closing tag.
  const int end = withoutCrash.Find("</crash_platform>") + 17;
  // A position of 0 or -1 (not found) would make the erase wrong.
  ASSERT_GT(start, 0);
  withoutCrash.erase(start, end - start);
  const wxString sources = R"(<crash_platform type="Transmitter">
    <source id="Main" index="9"/>
    <source id="Reserve" index="x"/>
    <source id="Spare" index="1"/>
  </crash_platform>)";
  struct Case {
    const char* name;
    wxString crash;  // replaces the example's crash platform
    PlatformSources::SourceMap expected;
  };
  // The cases run in order and each expectation depends on the one before. An unknown type,
  // "transmitter" in the wrong case, gives no crash platform. In the valid one only "Main" is
  // kept, since the "x" index and the "Spare" source are refused. An absent element or an unknown
  // type then leaves the earlier platform in place.
  const Case cases[] = {
      {"unknown type", R"(<crash_platform type="transmitter"/>)", {}},
      {"valid", sources, {{"Main", 9}}},
      {"none", "", {{"Main", 9}}},
      {"unknown type keeps the one before", R"(<crash_platform type="Nowhere"/>)", {{"Main", 9}}},
  };
  for (const Case& c : cases) {
    wxString text = withoutCrash;
    // Inserting before the first regions_crash element puts the crash platform at the spot the
    // example had it.
    text.Replace("<regions_crash", c.crash + "<regions_crash", false);
    // The expectations show that clearing these lists does not drop a crash platform set by an
    // earlier case.
    NetworkManager::Get()->Clear();
    TypeRegistry::Get()->Clear();
    SourceList::Get()->Clear();
    WorkstationList::Get()->Clear();
    WriteConfiguration(text);
    ASSERT_TRUE(loader_->LoadConfiguration()) << c.name;
    const PlatformSources* crash = NetworkManager::Get()->GetCrashPlatform();
    if (c.expected.empty()) {
      EXPECT_EQ(crash, nullptr) << c.name;
    } else {
      ASSERT_NE(crash, nullptr) << c.name;
      EXPECT_EQ(crash->GetType(), "Transmitter");
      EXPECT_EQ(crash->GetSources(), c.expected) << c.name;
    }
  }
}

}  // namespace
