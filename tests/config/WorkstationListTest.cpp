/*
 * Checks WorkstationList and PlatformSources on top of type and source configuration loaded in
 * SetUp. Two Load calls register the Stereo switch type with platform type Transmitter and the
 * Mono switch type with platform type Studio, and then three sources are loaded.
 * PlatformSources::AddSource accepts a source only for a switch id its platform type defines, and
 * only when the source exists with that switch's type. WorkstationList::Load reads masters, and
 * workstations with their platforms, networks and tarvins. Number lists such as '52-53' expand
 * under a bound of 10000 numbers. SetNetworks replaces a workstation's networks and publishes them
 * to its networks slot unless it is called with kQuiet.
 */
#include "config/ConfigTestFixture.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"

namespace {

// Two switch types need two loads: only the first type element of a section is read.
const char* const kTypes[] = {R"(
<configuration>
  <level_types><level_type name="Audio"><router>MAIN</router></level_type></level_types>
  <switch_types>
    <switch_type name="Stereo"><level type="Audio" id="L"/></switch_type>
  </switch_types>
  <platform_types>
    <platform_type name="Transmitter">
      <switch type="Stereo" id="Main"/><switch type="Stereo" id="Reserve"/>
    </platform_type>
  </platform_types>
</configuration>)",
                              R"(
<configuration>
  <switch_types><switch_type name="Mono"/></switch_types>
  <platform_types>
    <platform_type name="Studio"><switch type="Mono" id="Desk"/></platform_type>
  </platform_types>
</configuration>)"};

const char* const kSources = R"(
<sources>
  <source index="1" switch_type="Stereo" name="Studio 1"/>
  <source index="2" switch_type="Stereo" name="Studio 2"/>
  <source index="8" switch_type="Mono" name="Talkback"/>
</sources>)";

class WorkstationListTest : public ConfigTestFixture {
 protected:
  void SetUp() override {
    ConfigTestFixture::SetUp();
    for (const char* types : kTypes) TypeRegistry::Get()->Load(Parse(types));
    SourceList::Get()->LoadSources(Parse(kSources), kDevice, log_.get());
    // Clearing the client drops the name writes the source load made, so later checks of the
    // client's calls see only the code under test.
    client_.Clear();
  }
  WorkstationList* list_ = WorkstationList::Get();
};

TEST_F(WorkstationListTest, AddSourceChecksSourceSwitchIdAndSwitchType) {
  // Transmitter defines the switches Main and Reserve, both of type Stereo.
  PlatformSources sources("Transmitter");
  struct Case {
    const char* switchId;
    unsigned source;
    bool added;
  };
  const Case cases[] = {
      {"Main", 1, true},      {"Main", 2, false},  // the first source of an id stays
      {"Spare", 1, false},                         // not a switch of the platform type
      {"main", 2, false},                          // ids are exact
      {"Reserve", 99, false},                      // no such source
      {"Reserve", 8, false},                       // a Mono source on a Stereo switch
      {"Reserve", 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sources.AddSource(c.switchId, c.source), c.added) << c.switchId << " " << c.source;
  }
  // Main keeps its first source, 1, and Reserve takes 2 after 99 and 8 were refused.
  EXPECT_EQ(sources.GetSources(), (PlatformSources::SourceMap{{"Main", 1}, {"Reserve", 2}}));
  EXPECT_EQ(sources.FindSource("Main")->second, 1u);
  EXPECT_EQ(sources.FindSource("main"), sources.GetSources().end());

  // A platform type the registry does not know accepts no source at all.
  PlatformSources unknownType("Nowhere");
  EXPECT_FALSE(unknownType.AddSource("Main", 1));
}

const char* const kFaultyWorkstations = R"(
<workstations>
  <master_workstations>50, 52-53</master_workstations>
  <MASTER_WORKSTATIONS>x,60,9-8</MASTER_WORKSTATIONS>
  <workstation id="11">
    <platform type="Transmitter">
      <source id="Main" index="1"/>
      <source id="Reserve" index="2x"/>
      <source id="Reserve"/>
      <SOURCE id="Reserve" index="8"/>
    </platform>
    <platform type="Transmitter"><source id="Reserve" index="2"/></platform>
    <platform type="transmitter"><source id="Reserve" index="2"/></platform>
    <PLATFORM type="Studio"><source id="Desk" index="8"/></PLATFORM>
    <networks>1-3</networks>
    <Networks>2,4</Networks>
    <tarvin>4</tarvin>
    <tarvin>4x</tarvin>
    <tarvin></tarvin>
    <TARVIN>4</TARVIN>
  </workstation>
  <workstation id="11"><networks>9</networks><tarvin>5</tarvin></workstation>
  <workstation id="12a"><tarvin>6</tarvin></workstation>
  <workstation id=""><tarvin>6</tarvin></workstation>
  <workstation><tarvin>6</tarvin></workstation>
  <Workstation id="50"><networks>1</networks><tarvin>0</tarvin></Workstation>
  <workstation id=" 13"><tarvin>0</tarvin><tarvin>4</tarvin></workstation>
</workstations>)";

TEST_F(WorkstationListTest, LoadIsSilentAndKeepsExactlyWhatSurvives) {
  list_->Load(Parse(kFaultyWorkstations));
  // None of these faults is logged. Only lists refused as too long or out of range, in the tests
  // further down, produce lines.
  EXPECT_TRUE(Lines().empty());

  // The master elements merge: 50, 52 and 53 come from the first, and 60 from the second, where
  // 'x' and the reversed range '9-8' add nothing.
  EXPECT_EQ(list_->GetMasters(), (NumberSet{50, 52, 53, 60}));
  std::vector<unsigned> numbers;
  for (const auto& entry : list_->GetWorkstations()) numbers.push_back(entry.first);
  // The second 11 is dropped. '12a', the empty id and the missing id are dropped too, unlike a
  // source number, where '12a' read as 12. ' 13' is read as 13, and 50 is a workstation as well as
  // a master.
  EXPECT_EQ(numbers, (std::vector<unsigned>{11, 13, 50}));

  const Workstation* studio = list_->Find(11);
  ASSERT_NE(studio, nullptr);
  // A later networks element replaces an earlier one: '2,4' wins over '1-3', so network 1 is not
  // controlled.
  EXPECT_EQ(studio->GetNetworks(), (NumberSet{2, 4}));
  ASSERT_EQ(studio->GetPlatformSources().size(), 2u);
  // Reserve gets nothing. '2x' and the missing index cannot be read, 8 is a Mono source, and the
  // second Transmitter element does not add its Reserve 2 to the first.
  EXPECT_EQ(studio->FindPlatformSources("Transmitter")->GetSources(),
            (PlatformSources::SourceMap{{"Main", 1}}));
  EXPECT_EQ(studio->FindPlatformSources("Studio")->GetSources(),
            (PlatformSources::SourceMap{{"Desk", 8}}));
  EXPECT_EQ(studio->FindPlatformSources("transmitter"), nullptr);
  EXPECT_TRUE(studio->CanControlNetwork(4));
  EXPECT_FALSE(studio->CanControlNetwork(1));
  EXPECT_EQ(list_->Find(12), nullptr);

  // Duplicates are kept: workstation 11 is in tarvin 4 twice, from two elements that differ only
  // in case. '4x' and the empty element add nothing. Within one tarvin, entries keep document
  // order, so 50 comes before 13.
  EXPECT_EQ(list_->GetTarvins(),
            (WorkstationList::TarvinMap{{0, 50}, {0, 13}, {4, 11}, {4, 11}, {4, 13}}));
  struct Membership {
    unsigned workstation;
    unsigned tarvin;
    bool member;
  };
  for (const Membership& m :
       {Membership{11, 4, true}, Membership{13, 4, true}, Membership{50, 4, false},
        Membership{11, 0, false}, Membership{50, 0, true}, Membership{11, 5, false},
        Membership{12, 6, false}}) {
    EXPECT_EQ(list_->IsInTarvin(m.workstation, m.tarvin), m.member)
        << m.workstation << " in " << m.tarvin;
  }
  for (unsigned tarvin : {0u, 4u}) EXPECT_TRUE(list_->TarvinExists(tarvin)) << tarvin;
  // Tarvin 5 belonged to the dropped second 11, and tarvin 6 to the dropped workstations, so
  // neither exists.
  for (unsigned tarvin : {5u, 6u}) EXPECT_FALSE(list_->TarvinExists(tarvin)) << tarvin;
}

TEST_F(WorkstationListTest, NetworksTextAndSetNetworks) {
  list_->Load(Parse(kFaultyWorkstations));
  // A master's text is MASTER whether or not it is also a workstation; 52 is not one.
  EXPECT_EQ(list_->GetNetworksText(50), "MASTER");
  EXPECT_EQ(list_->GetNetworksText(52), "MASTER");
  EXPECT_EQ(list_->GetNetworksText(11), "2,4");
  // The text is empty both for a workstation without networks and for an unknown number.
  EXPECT_EQ(list_->GetNetworksText(13), "");
  EXPECT_EQ(list_->GetNetworksText(99), "");

  // Neither a master's networks nor an unknown workstation's can be set, and neither call
  // publishes anything.
  EXPECT_FALSE(list_->SetNetworks(50, "1", kDevice));
  EXPECT_FALSE(list_->SetNetworks(99, "1", kDevice));
  EXPECT_TRUE(client_.Tallies().empty());

  // '5-7,1' is stored as a set and printed sorted, as '1,5,6,7'.
  EXPECT_TRUE(list_->SetNetworks(11, "5-7,1", kDevice));
  EXPECT_TRUE(list_->SetNetworks(13, "3", WorkstationList::kQuiet));
  EXPECT_EQ(list_->GetNetworksText(11), "1,5,6,7");
  EXPECT_EQ(list_->GetNetworksText(13), "3");
  const auto tallies = client_.CallsNamed("SendInfoTally");
  ASSERT_EQ(tallies.size(), 1u);
  EXPECT_EQ(tallies[0].device, kDevice);
  // Workstation 11's slot is 3000 + 11 = 3011. The kQuiet call for 13 published nothing to 3013.
  EXPECT_EQ(tallies[0].slot, 3011u);
  EXPECT_EQ(tallies[0].text, "1,5,6,7");
  EXPECT_EQ(tallies[0].workstation, 0u);
}

// Only workstations 1 to 998 have a networks slot (3001 to 3998): a configured number beyond
// gets its networks, but nothing is published into another range, past slot 4096 or, wrapped
// round, below 3000.
TEST_F(WorkstationListTest, SetNetworksPublishesOnlyInTheNetworksSlots) {
  list_->Load(Parse(R"(
<workstations>
  <workstation id="0"/><workstation id="1"/><workstation id="998"/><workstation id="999"/>
  <workstation id="1001"/><workstation id="1097"/><workstation id="4294967295"/>
</workstations>)"));
  struct Case {
    unsigned workstation;
    unsigned slot;  // 0: nothing published
  };
  // The slot is 3000 plus the workstation number, kept only within 3001 to 3998. With a 32-bit
  // unsigned, 3000 + 4294967295 wraps to 2999.
  const Case cases[] = {{1, 3001}, {998, 3998}, {0, 0},          {999, 0},
                        {1001, 0}, {1097, 0},   {4294967295u, 0}};
  for (const Case& c : cases) {
    client_.Clear();
    // Setting networks succeeds for every configured workstation, whether it is published or not.
    EXPECT_TRUE(list_->SetNetworks(c.workstation, "2,1", kDevice)) << c.workstation;
    // '2,1' comes back sorted, as '1,2'.
    EXPECT_EQ(list_->GetNetworksText(c.workstation), "1,2") << c.workstation;
    const auto tallies = client_.Tallies();
    if (c.slot == 0) {
      EXPECT_TRUE(tallies.empty()) << c.workstation;
    } else {
      EXPECT_EQ(tallies, (std::vector<std::pair<unsigned, wxString>>{{c.slot, "1,2"}}))
          << c.workstation;
    }
  }
}

// A number list that expands past the bound is refused with one line; what the list would have
// replaced stays.
TEST_F(WorkstationListTest, ListsPastTheBoundAreRefusedWithALine) {
  // '1-9999' alone is 9999 numbers, and the extra '1-2' makes 10001, one past the bound.
  // Duplicates count: the set would hold only 9999 distinct numbers.
  const wxString tooMany = "1-9999,1-2";
  list_->Load(Parse(R"(
<workstations>
  <master_workstations>50</master_workstations>
  <master_workstations>1-9999,1-2</master_workstations>
  <workstation id="11"><networks>3</networks><networks>1-9999,1-2</networks></workstation>
</workstations>)"));
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "WorkstationList:  Master workstations list refused: it expands to more "
                         "than 10000 numbers",
                         "WorkstationList:  Workstation 11 networks list refused: it expands to "
                         "more than 10000 numbers",
                     }));
  // The refused master element leaves the 50 from the first, and the refused networks element
  // leaves '3'.
  EXPECT_EQ(list_->GetMasters(), (NumberSet{50}));
  EXPECT_EQ(list_->GetNetworksText(11), "3");

  ClearLines();
  // SetNetworks logs its refusal too, once per call and kQuiet or not, which makes the two lines
  // below.
  EXPECT_FALSE(list_->SetNetworks(11, tooMany, kDevice));
  EXPECT_FALSE(list_->SetNetworks(11, tooMany, WorkstationList::kQuiet));
  EXPECT_EQ(list_->GetNetworksText(11), "3");
  EXPECT_TRUE(client_.Tallies().empty());
  EXPECT_EQ(Lines(), std::vector<wxString>(2,
                                           "WorkstationList:  Workstation 11 networks list "
                                           "refused: it expands to more than 10000 numbers"));
}

// In the configuration too, a list with an item out of range is refused whole with a line:
// what an earlier element gave stays, and the rest of the section loads.
TEST_F(WorkstationListTest, ListsWithAnItemOutOfRangeAreRefusedWithALine) {
  list_->Load(Parse(R"(
<workstations>
  <master_workstations>50</master_workstations>
  <master_workstations>51,52-4294967295</master_workstations>
  <workstation id="11"><networks>3</networks><networks>1,2-10000</networks></workstation>
  <workstation id="13"><networks>1-4294967295</networks><tarvin>4</tarvin></workstation>
  <workstation id="14"><networks>4294967296</networks></workstation>
</workstations>)"));
  // A single number may go up to 4294967295, but a range may not end past 9999. So '2-10000' is
  // refused, and 4294967296 fails as one past the largest number.
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "WorkstationList:  Master workstations list refused: item "
                         "'52-4294967295' is out of range (numbers up to 4294967295, ranges up "
                         "to 9999)",
                         "WorkstationList:  Workstation 11 networks list refused: item "
                         "'2-10000' is out of range (numbers up to 4294967295, ranges up to "
                         "9999)",
                         "WorkstationList:  Workstation 13 networks list refused: item "
                         "'1-4294967295' is out of range (numbers up to 4294967295, ranges up "
                         "to 9999)",
                         "WorkstationList:  Workstation 14 networks list refused: item "
                         "'4294967296' is out of range (numbers up to 4294967295, ranges up to "
                         "9999)",
                     }));
  EXPECT_EQ(list_->GetMasters(), (NumberSet{50}));
  EXPECT_EQ(list_->GetNetworksText(11), "3");
  // Workstation 13 loses its networks but still joins tarvin 4 from the element after the refused
  // list.
  EXPECT_EQ(list_->GetNetworksText(13), "");
  EXPECT_TRUE(list_->IsInTarvin(13, 4));
  EXPECT_EQ(list_->GetNetworksText(14), "");
}

TEST_F(WorkstationListTest, ReloadReplacesMastersWorkstationsAndTarvins) {
  list_->Load(Parse(kFaultyWorkstations));
  // Clear empties masters, workstations and tarvins, and the reload then holds only its own two
  // workstations.
  list_->Clear();
  list_->Load(Parse(R"(
<workstations>
  <workstation id="13"><tarvin>7</tarvin></workstation>
  <workstation id="14"><tarvin>4</tarvin></workstation>
</workstations>)"));
  EXPECT_TRUE(list_->GetMasters().empty());
  EXPECT_EQ(list_->Find(11), nullptr);
  EXPECT_FALSE(list_->IsInTarvin(11, 4));
  // 13 was in tarvin 4 after the first load; after Clear, only its new tarvin 7 remains.
  EXPECT_FALSE(list_->IsInTarvin(13, 4));
  EXPECT_TRUE(list_->IsInTarvin(14, 4));
  EXPECT_TRUE(list_->IsInTarvin(13, 7));
}

}  // namespace
