/*
 * Checks SourceList::LoadSources against a document full of faults: the lines it logs, in document
 * order, the sources that survive into the list, and the names it writes to the name database.
 * SetUp registers a single Stereo switch type with levels L and R of level type Audio. It also
 * seeds the fake client's name database with names for sources 2 and 4, so the load can be checked
 * for writing only names that differ. Add and Clear are checked on their own at the end.
 */
#include "config/ConfigTestFixture.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"

namespace {

class SourceListTest : public ConfigTestFixture {
 protected:
  void SetUp() override {
    ConfigTestFixture::SetUp();
    TypeRegistry::Get()->Load(Parse(R"(
<configuration>
  <level_types><level_type name="Audio"><router>MAIN</router></level_type></level_types>
  <switch_types>
    <switch_type name="Stereo"><level type="Audio" id="L"/><level type="Audio" id="R"/></switch_type>
  </switch_types>
</configuration>)"));
    // What the name database holds before the load.
    client_.names = {{2, "Same"}, {4, "Studio 4"}};
  }
  void Load(const char* sources) {
    SourceList::Get()->LoadSources(Parse(sources), kDevice, log_.get());
  }
};

// Each source is built to break one rule: a number with trailing text, a switch type in the wrong
// case, a missing index or type, children with bad or missing attributes, a number used twice, and
// a number with a leading space.
const char* const kFaultySources = R"(
<sources>
  <source index="12a" switch_type="Stereo" name="Bad index"><monitor id="P" index="x"/></source>
  <source index="3" switch_type="stereo" name="Case"/>
  <source switch_type="Stereo" name="No index"/>
  <source index="5" name="No type"/>
  <Source index="1" switch_type="Stereo" name="Studio 1">
    <level id="L" index="1"/>
    <level id="R"/>
    <level id="R" index="-1"/>
    <level id="X" index="4"/>
    <level id="r" index="4"/>
    <level id="R" index="2x"/>
    <LEVEL id="R" index="0"/>
    <level id="R" index="9"/>
    <monitor id="P" index="-5"/>
    <monitor id="Q"/>
    <monitor id="B" index="x"/>
    <monitor id="C" index=""/>
    <monitor id="P" index="7"/>
    <exclude/>
    <Exclude id="4x"/>
    <other id="9"/>
  </Source>
  <source index="1" switch_type="Stereo" name="Again"><level id="X" index="1"/></source>
  <source index="2" switch_type="Stereo" name="Same"/>
  <source index=" 4" switch_type="Stereo" name="studio 4"/>
</sources>)";

TEST_F(SourceListTest, EveryFaultIsOneLineInDocumentOrder) {
  Load(kFaultySources);
  // The logged number is whatever leading digits were read: '12a' is logged as 12, and a missing
  // index as 0. Studio 1's faulty levels give five lines and its two unreadable monitor indexes
  // two more. The second P monitor, the excludes and the unknown child give none.
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "Source number 12 not defined or switch type Stereo not defined",
                         "Source number 3 not defined or switch type stereo not defined",
                         "Source number 0 not defined or switch type Stereo not defined",
                         "Source number 5 not defined or switch type  not defined",
                         "Source: index not defined or level type not defined",
                         "Source: index not defined or level type not defined",
                         "Source: index not defined or level type not defined",
                         "Source: index not defined or level type not defined",
                         "Source: index not defined or level type not defined",
                         "Source: Monitor node bad",
                         "Source: Monitor node bad",
                         // The duplicate's children are read before the number is found taken.
                         "Source: index not defined or level type not defined",
                         "Duplicate source number 1",
                     }));
}

TEST_F(SourceListTest, TheListHoldsExactlyWhatSurvives) {
  Load(kFaultySources);
  const SourceList::SourceMap& sources = SourceList::Get()->GetSources();
  std::vector<unsigned> numbers;
  for (const auto& entry : sources) numbers.push_back(entry.first);
  // Only 1, 2 and 4 survive. Every source with a number or type fault is gone, the second 1 is
  // refused, and ' 4' is read as 4, unlike '12a'.
  EXPECT_EQ(numbers, (std::vector<unsigned>{1, 2, 4}));

  const Source* studio = SourceList::Get()->Find(1);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->GetNumber(), 1u);
  EXPECT_EQ(studio->GetName(), "Studio 1");
  EXPECT_EQ(studio->GetSwitchType(), "Stereo");
  LevelType* audio = TypeRegistry::Get()->GetLevelTypes().at("Audio").get();
  // Only L and R, the Stereo levels spelled exactly, are kept, each with its Audio level type. X
  // and r are not levels of Stereo.
  EXPECT_EQ(studio->GetLevels(), (Source::LevelMap{{"L", {1, audio}}, {"R", {0, audio}}}));
  // A monitor without an index counts as 0, and a negative index is kept. The later P with index 7
  // does not replace the first.
  EXPECT_EQ(studio->GetMonitors(), (std::map<wxString, int>{{"P", -5}, {"Q", 0}}));
  // An exclude without an id adds network 0, and the id '4x' is read as 4.
  EXPECT_EQ(studio->GetExcludedNetworks(), (std::set<unsigned>{0, 4}));

  struct Lookup {
    const char* id;
    int level;
    int monitor;
  };
  // An unknown id gives -1 as a level but 0 as a monitor. A monitor lookup of 0 therefore cannot
  // tell a missing monitor from Q, whose index is 0.
  for (const Lookup& c : {Lookup{"L", 1, 0}, Lookup{"R", 0, 0}, Lookup{"P", -1, -5},
                          Lookup{"X", -1, 0}, Lookup{"l", -1, 0}}) {
    EXPECT_EQ(studio->GetLevelIndex(c.id), c.level) << c.id;
    EXPECT_EQ(studio->GetMonitorIndex(c.id), c.monitor) << c.id;
  }
  EXPECT_TRUE(studio->IsNetworkExcluded(4));
  EXPECT_FALSE(studio->IsNetworkExcluded(1));
  EXPECT_EQ(SourceList::Get()->Find(3), nullptr);
}

TEST_F(SourceListTest, NameDatabaseIsWrittenOnlyForNewSourcesWithAnotherName) {
  Load(kFaultySources);
  // Source 2 already has its name; "studio 4" differs from "Studio 4" in case only; the
  // refused duplicate touches nothing.
  std::vector<std::pair<unsigned, wxString>> writes;
  for (const auto& call : client_.CallsNamed("DatabaseSetName")) {
    EXPECT_EQ(call.device, kDevice);
    EXPECT_EQ(call.last, 0u);  // database 0
    writes.emplace_back(call.slot, call.text);
  }
  EXPECT_EQ(writes, (std::vector<std::pair<unsigned, wxString>>{{1, "Studio 1"}, {4, "studio 4"}}));
}

// A second Add under a number already taken is refused, and the first source's data stays.
TEST_F(SourceListTest, AddKeepsTheFirstAndClearEmpties) {
  SourceList* list = SourceList::Get();
  EXPECT_TRUE(list->Add(4, Source(4, "First", "Stereo")));
  EXPECT_FALSE(list->Add(4, Source(4, "Second", "Stereo")));
  EXPECT_EQ(list->Find(4)->GetName(), "First");
  list->Clear();
  EXPECT_EQ(list->Find(4), nullptr);
}

}  // namespace
