/*
 * Checks NetworkLoader::LoadNetworks and NetworkManager against a type registry holding one Audio
 * level type, one Stereo switch type and one Transmitter platform type. kFaultyNetworks holds one
 * faulty element of each kind. The tests check the log lines it gives, the networks, platforms and
 * switches that survive, the slot bases claimed, and the router polls and destination claims.
 * Further tests build networks by hand to check duplicate levels and switch numbers, and check
 * that Clear tells its listeners before it empties the model.
 */
#include <gtest/gtest.h>

#include "config/ConfigTestFixture.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "load/NetworkLoader.h"

namespace {

// Audio has routers MAIN and RESERVE, so every real level below polls and claims on both. Each
// Stereo switch gets holdoff 2000 and snatchback 9000 from here.
const char* const kTypes = R"(
<configuration>
  <level_types>
    <level_type name="Audio"><router>MAIN</router><router>RESERVE</router></level_type>
  </level_types>
  <switch_types>
    <switch_type name="Stereo" holdoff="2000" snatchback="9000">
      <level type="Audio" id="L"/><level type="Audio" id="R"/>
    </switch_type>
  </switch_types>
  <platform_types>
    <platform_type name="Transmitter">
      <switch type="Stereo" id="Main"/><switch type="Stereo" id="Reserve"/>
    </platform_type>
  </platform_types>
</configuration>)";

// One element of each fault, in document order, with the line each gives (or none).
const char* const kFaultyNetworks = R"(
<networks>
  <network id="7x" name="Bad id">
    <platform name="FM" type="Transmitter" position="1"><switch id="Main" slot_base="90"/></platform>
  </network>
  <network id="" name="Empty id"/>
  <network id="1" name="North" readonly="TRUE">
    <platform name="FM" type="Transmitter" position="1">
      <switch id="Main" slot_base="11">
        <level id="L" index="1"/><level id="X" index="5"/><level id="R" index="2"/>
        <level id="L" index="7"/>
      </switch>
      <switch id="Reserve" slot_base="11"/>
      <switch id="Spare" slot_base="15"/>
      <switch id="Reserve" slot_base="0"/>
      <switch id="Reserve"/>
      <switch id="Main" slot_base="16"><level id="R" index="6"/></switch>
      <switch id="reserve" slot_base="17"/>
      <switch id="Reserve" slot_base="250"/>
      <note slot_base="19"/>
      <SWITCH id="Reserve" slot_base="12"><LEVEL id="L" index="3"/></SWITCH>
    </platform>
    <platform name="DAB" type="Transmitter"/>
    <platform name="AM" type="transmitter" position="3"/>
    <platform name="Copy" type="Transmitter" position="1">
      <switch id="Main" slot_base="18"/>
    </platform>
    <Platform name="Web" type="Transmitter" position="2">
      <switch id="Main" slot_base="18"/>
    </Platform>
  </network>
  <network id=" 2" name="South" readonly="true">
    <platform name="FM" type="Transmitter" position="1">
      <switch id="Main" slot_base="7"><level id="L" index="0"/></switch>
    </platform>
  </network>
  <NETWORK id="1" name="North again">
    <platform name="FM" type="Transmitter" position="1">
      <switch id="Main" slot_base="30"><level id="L" index="9"/></switch>
    </platform>
  </NETWORK>
</networks>)";

// SetUp loads the types after the base fixture's SetUp, so every test sees the same registry.
// manager_ is the singleton, taken when the fixture is constructed.
class NetworkLoadTest : public ConfigTestFixture {
 protected:
  void SetUp() override {
    ConfigTestFixture::SetUp();
    TypeRegistry::Get()->Load(Parse(kTypes));
  }
  NetworkManager* manager_ = NetworkManager::Get();
};

// The networks with ids "7x" and "" give no line, and neither do level X, the repeated level L and
// the note element. The slot_base="0" switch reports an undefined slot 0. The following Reserve
// has no slot_base and finds slot 0 already taken. The SWITCH element gives no line, because it
// loads as Reserve at slot 12.
TEST_F(NetworkLoadTest, EveryFaultIsOneLineInDocumentOrder) {
  NetworkLoader::LoadNetworks(Parse(kFaultyNetworks), manager_);
  EXPECT_EQ(
      Lines(),
      (std::vector<wxString>{
          "NetworkManager:  Switch: Slot 11 already allocated",
          "NetworkManager:  Switch 'Spare' is not part of platform type 'Transmitter'",
          "NetworkManager:  Switch type 'Stereo' does not exist or slot 0 not defined",
          "NetworkManager:  Switch: Slot 0 already allocated",
          "NetworkManager:  Platform FM has duplicate switch name Main",
          "NetworkManager:  Switch 'reserve' is not part of platform type 'Transmitter'",
          "NetworkManager:  Switch 'Reserve' slot base 250 is above the highest switch number 199",
          "NetworkManager:  Network North. Platform either has wrong position 0 or platformType "
          "'Transmitter' does not exist",
          "NetworkManager:  Network North. Platform either has wrong position 3 or platformType "
          "'transmitter' does not exist",
          "NetworkManager:  Network North has duplicate platform position",
          "NetworkManager:  Switch: Slot 18 already allocated",
          "NetworkManager:  Duplicate network id 1",
      }));
}

// The bases come from the switches that reached the slot check. 0, 15, 16 and 17 are rejected
// switches, and 18 is the Copy platform's. 30 belongs to the refused second network 1. 250 is
// above 199, and 90 belongs to the skipped network "7x".
TEST_F(NetworkLoadTest, TheModelHoldsExactlyWhatSurvives) {
  NetworkLoader::LoadNetworks(Parse(kFaultyNetworks), manager_);

  // Rejected elements keep the slot bases they claimed; a base beyond the slot map claims none.
  EXPECT_EQ(manager_->GetSlotBases(), (std::set<unsigned>{0, 7, 11, 12, 15, 16, 17, 18, 30}));

  ASSERT_EQ(manager_->GetNetworks().size(), 2u);
  // North's readonly="TRUE" leaves it writable, while South's "true" makes it read-only. The id "
  // 2" loads as network 2.
  const Network* north = manager_->FindNetwork(1);
  ASSERT_NE(north, nullptr);
  EXPECT_EQ(north->GetName(), "North");
  EXPECT_FALSE(north->IsReadOnly());
  EXPECT_TRUE(north->GetPin().empty());
  const Network* south = manager_->FindNetwork(2);
  ASSERT_NE(south, nullptr);
  EXPECT_TRUE(south->IsReadOnly());

  struct PlatformRow {
    const Network* network;
    unsigned position;
    const char* name;
    std::vector<wxString> switches;
  };
  // North keeps FM and Web. Web stays with no switches, because its only switch lost slot 18 to
  // Copy. DAB (no position), AM (lowercase type) and Copy (duplicate position 1) are gone. Switch
  // ids come out in the map's key order.
  const PlatformRow platforms[] = {
      {north, 1, "FM", {"Main", "Reserve"}},
      {north, 2, "Web", {}},
      {south, 1, "FM", {"Main"}},
  };
  EXPECT_EQ(north->GetPlatforms().size(), 2u);
  EXPECT_EQ(south->GetPlatforms().size(), 1u);
  for (const PlatformRow& row : platforms) {
    const auto found = row.network->GetPlatforms().find(row.position);
    ASSERT_NE(found, row.network->GetPlatforms().end()) << row.name;
    const Platform& platform = *found->second;
    EXPECT_EQ(platform.GetName(), row.name);
    EXPECT_EQ(platform.GetType(), "Transmitter");
    EXPECT_EQ(platform.GetPosition(), row.position);
    EXPECT_EQ(platform.GetNetwork(), row.network);
    // A platform's read-only flag follows its network's.
    EXPECT_EQ(platform.IsReadOnly(), row.network->IsReadOnly());
    std::vector<wxString> ids;
    for (const auto& entry : platform.GetSwitches()) ids.push_back(entry.first);
    EXPECT_EQ(ids, row.switches) << row.name;
  }

  struct SwitchRow {
    unsigned number;
    const Network* network;
    unsigned position;
    const char* id;
    bool readOnly;
    std::map<wxString, unsigned> levels;  // level id -> destination
    bool isVirtual;
    int currentSource;
  };
  // Switch 7 is South's, and its level L at index 0 makes it virtual with current source 0. Switch
  // 11 lost level X and the second L. Switch 12 is the upper-case SWITCH element, loaded as
  // Reserve. Non-virtual switches start with current source -1.
  const SwitchRow switches[] = {
      {7, south, 1, "Main", true, {{"L", 0}}, true, 0},
      {11, north, 1, "Main", false, {{"L", 1}, {"R", 2}}, false, -1},
      {12, north, 1, "Reserve", false, {{"L", 3}}, false, -1},
  };
  ASSERT_EQ(manager_->GetSwitches().size(), 3u);
  for (const SwitchRow& row : switches) {
    const Switch* theSwitch = manager_->FindSwitch(row.number);
    ASSERT_NE(theSwitch, nullptr) << row.number;
    EXPECT_EQ(theSwitch->GetPlatform(), row.network->GetPlatforms().at(row.position).get());
    EXPECT_EQ(theSwitch->GetId(), row.id);
    EXPECT_EQ(theSwitch->GetSwitchType(), "Stereo");
    // The slot is ten times the switch number; for example, base 11 gives slot 110.
    EXPECT_EQ(theSwitch->GetSlot(), row.number * 10);
    EXPECT_EQ(theSwitch->Number(), row.number);
    EXPECT_EQ(theSwitch->GetHoldoff(), 2000u);
    EXPECT_EQ(theSwitch->GetSnatchback(), 9000u);
    EXPECT_EQ(theSwitch->IsReadOnly(), row.readOnly) << row.number;
    std::map<wxString, unsigned> levels;
    for (const auto& level : theSwitch->GetLevels()) {
      levels[level.first] = level.second.destination;
      EXPECT_EQ(level.second.type, TypeRegistry::Get()->GetLevelTypes().at("Audio").get());
    }
    EXPECT_EQ(levels, row.levels) << row.number;
    EXPECT_EQ(theSwitch->IsVirtual(), row.isVirtual) << row.number;
    EXPECT_EQ(theSwitch->GetCurrentSource(), row.currentSource) << row.number;
    // -2 marks the next and sustaining sources as unset, unlike -1, which marks an unknown current
    // source.
    EXPECT_EQ(theSwitch->GetNextSource(), -2);
    EXPECT_EQ(theSwitch->GetState(), SwitchState::Normal);
    EXPECT_EQ(theSwitch->GetSustainingSource(), -2);
  }
}

// Index 6 comes from the duplicate Main at base 16, and index 9 comes from the refused second
// network 1. Index 5 (level X) and index 7 (the repeated L) never poll, since those levels were
// never added.
TEST_F(NetworkLoadTest, LevelsPollTheirRoutersAndClaimTheirDestinations) {
  NetworkLoader::LoadNetworks(Parse(kFaultyNetworks), manager_);

  // Every switch polls as it is built, also those that are refused afterwards (slot 16 and the
  // second network 1); a virtual level polls nothing.
  EXPECT_EQ(routers_.requests,
            (std::vector<wxString>{"POLL MAIN 1-1", "POLL RESERVE 1-1", "POLL MAIN 2-2",
                                   "POLL RESERVE 2-2", "POLL MAIN 6-6", "POLL RESERVE 6-6",
                                   "POLL MAIN 3-3", "POLL RESERVE 3-3", "POLL MAIN 9-9",
                                   "POLL RESERVE 9-9"}));

  // The router pointers are the keys of the destination map.
  ksRouter* main = ksRouterManager::Get()->LoadRouterAndDependencies("MAIN", true);
  ksRouter* reserve = ksRouterManager::Get()->LoadRouterAndDependencies("RESERVE", true);
  Switch* s7 = manager_->FindSwitch(7);
  Switch* s11 = manager_->FindSwitch(11);
  Switch* s12 = manager_->FindSwitch(12);
  // Each surviving level claims its index on both Audio routers. The virtual switch 7 claims index
  // 0 too, even though it polls nothing. Indices 6 and 9 appear nowhere, since their switches were
  // refused.
  EXPECT_EQ(manager_->GetDestinations(), (NetworkManager::DestinationMap{{{main, 0}, s7},
                                                                         {{reserve, 0}, s7},
                                                                         {{main, 1}, s11},
                                                                         {{reserve, 1}, s11},
                                                                         {{main, 2}, s11},
                                                                         {{reserve, 2}, s11},
                                                                         {{main, 3}, s12},
                                                                         {{reserve, 3}, s12}}));
  // Level sources are keyed by level id and router name, and all start at -1. The virtual switch 7
  // has none.
  EXPECT_EQ(s11->GetLevelSources(), (Switch::LevelSourceMap{{{"L", "MAIN"}, -1},
                                                            {{"L", "RESERVE"}, -1},
                                                            {{"R", "MAIN"}, -1},
                                                            {{"R", "RESERVE"}, -1}}));
  EXPECT_TRUE(s7->GetLevelSources().empty());
}

// A switch built alone, with no platform and number 5. AddLevel returns false for a repeated id
// and keeps the first level's destination 4. GetLevelSource gives -1 both for a known level and
// for the unknown level R.
TEST_F(NetworkLoadTest, AddLevelRefusesASecondLevelOfTheSameId) {
  LevelType* audio = TypeRegistry::Get()->GetLevelTypes().at("Audio").get();
  Switch theSwitch(nullptr, "Main", "Stereo", 5, 0, 0);
  EXPECT_TRUE(theSwitch.AddLevel("L", 4, audio));
  EXPECT_FALSE(theSwitch.AddLevel("L", 0, audio));
  EXPECT_EQ(theSwitch.GetLevels().at("L").destination, 4u);
  EXPECT_FALSE(theSwitch.IsVirtual());
  EXPECT_EQ(theSwitch.GetLevelSource("L", "MAIN"), -1);
  EXPECT_EQ(theSwitch.GetLevelSource("R", "MAIN"), -1);
}

TEST_F(NetworkLoadTest, AddNetworkKeepsTheFirstSwitchOfANumber) {
  // Each build yields one network holding a single FM platform at position 1, which holds a single
  // switch numbered 5.
  auto build = [](unsigned id, const wxString& switchId) {
    auto network = std::make_unique<Network>(id, wxString::Format("N%u", id), false);
    auto platform = std::make_unique<Platform>(network.get(), "FM", "Transmitter", 1);
    platform->AddSwitch(switchId,
                        std::make_unique<Switch>(platform.get(), switchId, "Stereo", 5, 0, 0));
    network->AddPlatform(1, std::move(platform));
    return network;
  };
  ASSERT_TRUE(manager_->AddNetwork(build(1, "Main")));
  ASSERT_TRUE(manager_->AddNetwork(build(2, "Reserve")));
  // All three builds carry switch number 5, yet only one "Duplicate switch slot 50" line appears,
  // 50 being 5 times 10. Switch 5 stays the first one, Main, and network 2 keeps the platform of
  // the second build, Reserve.
  EXPECT_FALSE(manager_->AddNetwork(build(2, "Other")));

  EXPECT_EQ(Lines(), (std::vector<wxString>{"NetworkManager:  Duplicate switch slot 50"}));
  EXPECT_EQ(manager_->FindSwitch(5)->GetId(), "Main");
  EXPECT_EQ(manager_->FindNetwork(2)->GetPlatforms().at(1)->GetSwitches().begin()->first,
            "Reserve");
}

// Records the network count at each wxEVT_NETWORK_REMOVE it receives.
class RemoveListener : public wxEvtHandler {
 public:
  explicit RemoveListener(std::vector<size_t>* networksSeen) {
    Bind(wxEVT_NETWORK_REMOVE, [networksSeen](NetworkEvent&) {
      // Still there while the listeners are told.
      networksSeen->push_back(NetworkManager::Get()->GetNetworks().size());
    });
  }
};

// The three AddListener calls, with first added twice, give two entries in `seen`. Each entry is
// 2, because North and South are still loaded when the listeners hear of the removal. Clear then
// drops the listeners, networks, switches, slot bases and destinations, but keeps the crash
// platform, the device and the enabled flag.
TEST_F(NetworkLoadTest, ClearTellsListenersFirstAndKeepsTheCrashPlatform) {
  NetworkLoader::LoadNetworks(Parse(kFaultyNetworks), manager_);
  manager_->SetCrashPlatform(std::make_unique<PlatformSources>("Transmitter"));
  std::vector<size_t> seen;
  RemoveListener first(&seen), second(&seen);
  manager_->AddListener(&first);
  manager_->AddListener(&second);
  manager_->AddListener(&first);

  manager_->Clear();
  EXPECT_EQ(seen, (std::vector<size_t>{2, 2}));
  EXPECT_TRUE(manager_->GetListeners().empty());
  EXPECT_TRUE(manager_->GetNetworks().empty());
  EXPECT_TRUE(manager_->GetSwitches().empty());
  EXPECT_TRUE(manager_->GetSlotBases().empty());
  EXPECT_TRUE(manager_->GetDestinations().empty());
  EXPECT_NE(manager_->GetCrashPlatform(), nullptr);
  EXPECT_EQ(manager_->GetDevice(), kDevice);
  EXPECT_TRUE(manager_->IsEnabled());

  // The next load starts from unclaimed slot bases.
  NetworkLoader::LoadNetworks(Parse(kFaultyNetworks), manager_);
  EXPECT_EQ(manager_->GetSwitches().size(), 3u);
}

}  // namespace
