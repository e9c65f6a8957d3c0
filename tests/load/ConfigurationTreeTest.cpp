/*
 * Checks that ConfigurationTree, filled by PopulateTree from the loaded model, dumps each node as
 * one line, with two more spaces of indent per depth. The dump covers the type definitions,
 * networks, sources, master workstations, workstations and tarvins. Each test writes a
 * configuration through the fixture, loads it with ConfigurationLoader, populates the tree and
 * compares the whole Dump or parts of it. The cases are the example configuration, a source list
 * emptied after loading, unknown routers with tarvin 0, and an empty model.
 */
#include "config/ConfigTestFixture.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "load/ConfigurationLoader.h"
#include "load/ConfigurationTree.h"

namespace {

// Each test gets its own tree; it only holds what the latest PopulateTree produced.
class ConfigurationTreeTest : public ConfigTestFixture {
 protected:
  // Writes `text` as the device's configuration file and loads it with no view and no reload host.
  // Because ASSERT_TRUE sits in a void helper, a failed load ends only this helper and the test
  // goes on to compare a dump.
  void Load(const wxString& text) {
    WriteConfiguration(text);
    ConfigurationLoader loader(kDevice, log_.get(), nullptr, nullptr);
    ASSERT_TRUE(loader.LoadConfiguration());
  }
  ConfigurationTree tree_;
};

// The Stereo switch type's two levels, each with both Audio routers, as they dump at depth 0. The
// text ends in a newline, which Indented relies on.
const char* const kLevelBlock = R"(LevelId: L
  LevelType: Audio
    Router: MAIN
    Router: RESERVE
LevelId: R
  LevelType: Audio
    Router: MAIN
    Router: RESERVE
)";

// Indents every line of `block` by `depth` levels.
wxString Indented(const wxString& block, int depth) {
  wxString out;
  // BeforeLast drops the final newline so that wxSplit yields no trailing empty element, which
  // would otherwise become a line of bare spaces. For example, "a\nb\n" at depth 3 gives "
  // a\n      b\n".
  for (const wxString& line : wxSplit(block.BeforeLast('\n'), '\n', 0)) {
    out += wxString(' ', 2 * depth) + line + "\n";
  }
  return out;
}

// The level block sits at depth 3 under a switch type, and at depth 5 under a platform type's
// SwitchId and SwitchType. The expected text shows network ids padded to three digits, platform
// positions to two, and slots and indices to four. The Stream platform has only Main, with empty
// index 0000 levels.
TEST_F(ConfigurationTreeTest, ExampleConfiguration) {
  Load(ExampleConfiguration());
  tree_.PopulateTree();
  const wxString expected =
      "configuration\n"
      "  level_types\n"
      "    Level: Audio\n"
      "      Router: MAIN\n"
      "      Router: RESERVE\n"
      "  switch_types\n"
      "    Switch: Stereo\n" +
      Indented(kLevelBlock, 3) +
      "  platform_types\n"
      "    Platform: Transmitter\n"
      "      SwitchId: Main\n"
      "        SwitchType: Stereo\n" +
      Indented(kLevelBlock, 5) +
      "      SwitchId: Reserve\n"
      "        SwitchType: Stereo\n" +
      Indented(kLevelBlock, 5) +
      R"(  Networks
    Network 001: 'Radio North'
      Platform #01 [Transmitter]: 'FM'
        Main [Stereo]: Slot 0110
          L [Index 0001] NFM-M-L, NFM-M-L
          R [Index 0002] NFM-M-R, NFM-M-R
        Reserve [Stereo]: Slot 0120
          L [Index 0003] NFM-R-L, NFM-R-L
          R [Index 0004] NFM-R-R, NFM-R-R
      Platform #02 [Transmitter]: 'DAB'
        Main [Stereo]: Slot 0130
          L [Index 0005] NDAB-M-L, NDAB-M-L
          R [Index 0006] NDAB-M-R, NDAB-M-R
        Reserve [Stereo]: Slot 0140
          L [Index 0007] NDAB-R-L, NDAB-R-L
          R [Index 0008] NDAB-R-R, NDAB-R-R
    Network 002: 'Radio South'
      Platform #01 [Transmitter]: 'FM'
        Main [Stereo]: Slot 0210
          L [Index 0009] SFM-M-L, SFM-M-L
          R [Index 0010] SFM-M-R, SFM-M-R
        Reserve [Stereo]: Slot 0220
          L [Index 0011] SFM-R-L, SFM-R-L
          R [Index 0012] SFM-R-R, SFM-R-R
      Platform #02 [Transmitter]: 'Stream'
        Main [Stereo]: Slot 0230
          L [Index 0000] 
          R [Index 0000] 
  Sources
    Source #0001: Studio 1 [Stereo]
      L [Index 0001] ST1 L, ST1 L
      R [Index 0002] ST1 R, ST1 R
    Source #0002: Studio 2 [Stereo]
      L [Index 0003] ST2 L, ST2 L
      R [Index 0004] ST2 R, ST2 R
    Source #0003: Studio 3 [Stereo]
      L [Index 0005] ST3 L, ST3 L
      R [Index 0006] ST3 R, ST3 R
    Source #0004: Sport [Stereo]
      L [Index 0007] SP1 L, SP1 L
      R [Index 0008] SP1 R, SP1 R
    Source #0007: Outside Broadcast [Stereo]
      L [Index 0013] OB L, 
      R [Index 0014] OB R, 
    Source #0009: Sustaining [Stereo]
      L [Index 0009] SUS L, SUS L
      R [Index 0010] SUS R, SUS R
    Source #0020: Emergency Loop [Stereo]
      L [Index 0011] EMG L, EMG L
      R [Index 0012] EMG R, EMG R
  Master Workstations
    050: 'Master Control'
    051: 'Engineering'
  Workstations
    011: 'Studio 1'
      PlatformType: 'Transmitter'
        Main=0001: 'Studio 1'
        Reserve=0001: 'Studio 1'
    012: 'Studio 2'
      PlatformType: 'Transmitter'
        Main=0002: 'Studio 2'
        Reserve=0002: 'Studio 2'
    013: 'Studio 3'
      PlatformType: 'Transmitter'
        Main=0003: 'Studio 3'
        Reserve=0003: 'Studio 3'
  Tarvins
    Tarvin 011: Studio 1
      011: Studio 1
      012: Studio 2
    Tarvin 013: Studio 3
      013: Studio 3
)";
  // Comparing std::string values makes a failure print both whole texts.
  EXPECT_EQ(tree_.Dump().ToStdString(), expected.ToStdString());

  // The tree holds texts only: emptying the model leaves it as it was.
  NetworkManager::Get()->Clear();
  TypeRegistry::Get()->Clear();
  SourceList::Get()->Clear();
  WorkstationList::Get()->Clear();
  EXPECT_EQ(tree_.Dump().ToStdString(), expected.ToStdString());
}

TEST_F(ConfigurationTreeTest, AnUnknownSourceShowsError) {
  Load(ExampleConfiguration());
  // Workstation sources are checked against the source list when they load; a source list
  // emptied afterwards leaves them naming sources it no longer has.
  SourceList::Get()->Clear();
  tree_.PopulateTree();
  const wxString dump = tree_.Dump();
  // An emptied source list still yields its branch line, with no children, directly before the
  // next branch.
  EXPECT_NE(dump.Find("  Sources\n  Master Workstations\n"), wxNOT_FOUND);
  // A workstation source that the list no longer holds shows 'Error' in place of its name.
  EXPECT_NE(dump.Find("    011: 'Studio 1'\n"
                      "      PlatformType: 'Transmitter'\n"
                      "        Main=0001: 'Error'\n"
                      "        Reserve=0001: 'Error'\n"),
            wxNOT_FOUND)
      << dump;
}

// NOWHERE and ELSEWHERE are routers that the library does not know. The network with id 42 dumps
// as 042, position 7 dumps as #07, and slot_base 5 dumps as Slot 0050, ten times the base.
// Workstation 99 dumps with an empty name, and both workstations are listed under Tarvin 000.
TEST_F(ConfigurationTreeTest, MissingRoutersAndTarvinZero) {
  Load(R"(<x>
  <configuration>
    <level_types>
      <level_type name="Mixed"><router>NOWHERE</router><router>MAIN</router><router>ELSEWHERE</router></level_type>
    </level_types>
    <switch_types><switch_type name="Mono"><level type="Mixed" id="M"/></switch_type></switch_types>
    <platform_types><platform_type name="Tx"><switch type="Mono" id="A"/></platform_type></platform_types>
  </configuration>
  <networks>
    <network id="42" name="It's 100%">
      <platform name="P" type="Tx" position="7"><switch id="A" slot_base="5"><level id="M" index="1"/></switch></platform>
    </network>
  </networks>
  <workstations>
    <workstation id="11"><tarvin>0</tarvin></workstation>
    <workstation id="99"><tarvin>0</tarvin></workstation>
  </workstations>
</x>)");
  tree_.PopulateTree();
  // A router the library does not know has no name; a router without a package at the index
  // adds only the separator, and nothing while the text is still empty.
  EXPECT_EQ(tree_.Dump().ToStdString(), R"(configuration
  level_types
    Level: Mixed
      Router: 
      Router: MAIN
      Router: 
  switch_types
    Switch: Mono
      LevelId: M
        LevelType: Mixed
          Router: 
          Router: MAIN
          Router: 
  platform_types
    Platform: Tx
      SwitchId: A
        SwitchType: Mono
          LevelId: M
            LevelType: Mixed
              Router: 
              Router: MAIN
              Router: 
  Networks
    Network 042: 'It's 100%'
      Platform #07 [Tx]: 'P'
        A [Mono]: Slot 0050
          M [Index 0001] NFM-M-L, 
  Sources
  Master Workstations
  Workstations
    011: 'Studio 1'
    099: ''
  Tarvins
    Tarvin 000: 
      011: Studio 1
      099: 
)");
}

// With nothing loaded, PopulateTree still builds the root and its eight branch nodes. Clear then
// removes the root's text as well, so Dump returns an empty string.
TEST_F(ConfigurationTreeTest, EmptyModelGivesTheEightBranches) {
  tree_.PopulateTree();
  EXPECT_EQ(tree_.Dump().ToStdString(),
            "configuration\n  level_types\n  switch_types\n  platform_types\n  Networks\n"
            "  Sources\n  Master Workstations\n  Workstations\n  Tarvins\n");
  tree_.Clear();
  EXPECT_TRUE(tree_.Dump().empty());
  EXPECT_TRUE(tree_.GetRoot().children.empty());
}

}  // namespace
