/*
 * Drives MasterCommands against the loaded test installation through hooks that only record:
 * reloads and state-file saves are counted, region test mode and region tests are listed, and grid
 * cells are kept by slot and column. A fresh MasterCommands is built for each command. Every
 * master command is checked for its log lines, which begin with an echo naming the sender, and for
 * the fake client's tallies, which begin with the same echo in slot 5. Workstation 50 is the
 * configured master and 11 is not.
 */
#include <map>
#include <tuple>

#include "base/LogText.h"
#include "config/WorkstationList.h"
#include "protocol/MasterCommands.h"
#include "protocol/ProtocolTestFixture.h"

namespace {

// Workstation 900 is not in the installation's list; the isMaster hook accepts it beside the
// configured masters.
constexpr unsigned kServiceWorkstation = 900;

using Tallies = std::vector<std::pair<unsigned, wxString>>;
using Cells = std::map<std::pair<unsigned, int>, wxString>;

class MasterCommandsTest : public ProtocolTestFixture {
 protected:
  MasterCommands Commands() {
    MasterCommands::Hooks hooks;
    hooks.isMaster = [](unsigned workstation) {
      return WorkstationList::Get()->IsMaster(workstation) || workstation == kServiceWorkstation;
    };
    hooks.reload = [this] { ++reloads_; };
    hooks.saveStateFile = [this] { ++saves_; };
    hooks.setRegionTestMode = [this](bool on) { testMode_.push_back(on); };
    hooks.regionTest = [this](const wxString& argument) { regionTests_.push_back(argument); };
    // Cells are keyed by slot and column, so a second write to one cell replaces the first and the
    // expectation sees only the last text.
    hooks.gridCell = [this](unsigned slot, int column, const wxString& text) {
      cells_[{slot, column}] = text;
    };
    return MasterCommands(kDevice, &client_, log_.get(), hooks);
  }

  int reloads_ = 0;
  int saves_ = 0;
  std::vector<bool> testMode_;
  std::vector<wxString> regionTests_;
  Cells cells_;
};

TEST_F(MasterCommandsTest, EveryWordItsLinesTalliesAndGridRows) {
  struct Case {
    unsigned workstation;
    const char* text;
    std::vector<wxString> lines;  // after "Workstation N sent master command '...'"
    Tallies tallies;              // after the echo in the announce slot
    Cells cells;
    // The expected saves are 1 for every PIN, PLATFORM, SUSTAIN and WS command, refused or not,
    // and 0 for every other word.
    int saves;
  };
  // As the rows show, network N's PIN is slot 2100 + N, platform source N is 2000 + N, workstation
  // N is 3000 + N, switch 101's sustaining source is 1015 and crash test mode is 4095. Column 0
  // holds a name, 1 the value and 2 the names of the sources listed. Source 8 does not exist, and
  // 4294967303 (2^32 + 7) is not read as 7, so both are parse errors. PLATFORM:150 and
  // CRASH_TEST:2 yield only the echo.
  const Case cases[] = {
      {50,
       "PIN:1=1234",
       {"Network 1 'North' pin changed to '1234'"},
       {{2101, "1234"}},
       {{{2101, 0}, "North"}, {{2101, 1}, "1234"}},
       1},
      // The service workstation counts as a master without being configured as one.
      {kServiceWorkstation,
       "PIN:2=",
       {"Network 2 'South' pin changed to ''"},
       {{2102, ""}},
       {{{2102, 0}, "South"}, {{2102, 1}, ""}},
       1},
      {50, "PIN:9=1", {"Network 9 not found"}, {}, {}, 1},
      {50, "PIN:x=1", {"Command incorrect 'x=1'"}, {}, {}, 1},
      {50,
       "PLATFORM:5=7,101:rest",
       {"Platform source 2005 has been edited. New switch sources are 7,101:rest"},
       {{2005, "7,101:rest"}},
       {{{2005, 1}, "7,101:rest"}, {{2005, 2}, "Seven, Hundred and one"}},
       1},
      {50,
       "PLATFORM:5=",
       {"Platform source 2005 has been edited. New switch sources are :"},
       {{2005, ":"}},
       {{{2005, 1}, ":"}, {{2005, 2}, ""}},
       1},
      {50, "PLATFORM:150=1,2", {}, {}, {}, 1},
      {50,
       "PLATFORM:5=7,8",
       {"Attempt to edit platform source 2005. Parse error in '7,8'"},
       {},
       {},
       1},
      {50,
       "PLATFORM:5=7,4294967303",
       {"Attempt to edit platform source 2005. Parse error in "
        "'7,4294967303'"},
       {},
       {},
       1},
      {50,
       "SUSTAIN:101=7",
       {"Source 7 set as sustaining source for switch 101"},
       {{1015, "7"}},
       {{{1015, 1}, "7"}, {{1015, 2}, "Seven"}},
       1},
      {50, "SUSTAIN:1001=5", {"Unable to set sustaining source. Parse error '1001=5'"}, {}, {}, 1},
      {50, "SUSTAIN:101=", {"Unable to set sustaining source. Parse error '101='"}, {}, {}, 1},
      {50,
       "SUSTAIN:101=8",
       {"Unable to set sustaining source for switch 101. Source 8 does not exist"},
       {},
       {},
       1},
      {50,
       "SUSTAIN:105=7",
       {"Unable to set sustaining source 7 for switch 105 - switch not found"},
       {},
       {},
       1},
      {50,
       "WS:11=1-2",
       {"Workstation 11 can now control networks 1-2"},
       {{3011, "1,2"}},  // published as the expanded list
       {{{3011, 0}, "Studio 1"}, {{3011, 1}, "1-2"}},
       1},
      {50, "WS:99=1", {"Workstation 99 does not exist on the system"}, {}, {}, 1},
      {50, "WS:50=1", {"Workstation 50 does not exist on the system"}, {}, {}, 1},
      {50, "WS:abc", {"Command incorrect 'abc'"}, {}, {}, 1},
      {50,
       "CRASH_TEST:1",
       {"Workstation 50 has put Region obit crashing in test mode"},
       {{4095, "1"}},
       {},
       0},
      {50,
       "CRASH_TEST:0",
       {"Workstation 50 has put Region obit crashing in non-test mode"},
       {{4095, "0"}},
       {},
       0},
      {50, "CRASH_TEST:2", {}, {}, {}, 0},
      {50,
       "RELOAD_STUDIOS",
       {"Workstation 50 asked studio panels to reload their configuration"},
       {},
       {},
       0},
      {50, "BOGUS:1", {"Workstation 50 sent master command 'BOGUS:1'. Type error"}, {}, {}, 0},
      // Words are compared with their case.
      {50, "pin:1=2", {"Workstation 50 sent master command 'pin:1=2'. Type error"}, {}, {}, 0},
  };
  // Saves and cells are reset for each case, while slot values, test-mode records and the
  // workstation list carry on; the checks after the loop depend on that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    saves_ = 0;
    cells_.clear();
    Commands().OnMasterCommand(c.text, c.workstation);
    // The echo line comes first and the case's lines follow. The echo tally pads the workstation
    // to three digits, [050] for 50.
    std::vector<wxString> lines{
        wxString::Format("Workstation %u sent master command '%s'", c.workstation, c.text)};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, TakeLines());
    Tallies tallies{{5, wxString::Format("[%03u] %s", c.workstation, c.text)}};
    tallies.insert(tallies.end(), c.tallies.begin(), c.tallies.end());
    EXPECT_EQ(tallies, TakeTallies());
    EXPECT_EQ(c.cells, cells_);
    EXPECT_EQ(c.saves, saves_);
  }
  // The accepted PIN:1 and SUSTAIN:101 values stay in the manager after the loop. CRASH_TEST:2
  // adds nothing to the test-mode record, so it holds true then false.
  EXPECT_EQ("1234", manager_->GetSlotValue(2101));
  EXPECT_EQ("7", manager_->GetSlotValue(1015));
  EXPECT_EQ((std::vector<bool>{true, false}), testMode_);
}

// The refusal is appended to the echo in the same line, and the tally echo is still published.
// Slot 2103 keeps its value, and nothing is saved or shown.
TEST_F(MasterCommandsTest, NonMasterGetsTheEchoAndTheRefusalOnly) {
  const wxString pin = manager_->GetSlotValue(2103);
  Commands().OnMasterCommand("PIN:3=99", 11);
  EXPECT_EQ(std::vector<wxString>{"Workstation 11 sent master command 'PIN:3=99' but is not a "
                                  "master workstation"},
            TakeLines());
  EXPECT_EQ((Tallies{{5, "[011] PIN:3=99"}}), TakeTallies());
  EXPECT_EQ(pin, manager_->GetSlotValue(2103));
  EXPECT_EQ(0, saves_);
  EXPECT_TRUE(cells_.empty());
}

TEST_F(MasterCommandsTest, ReloadsAndRegionTestsReachTheirRoutines) {
  MasterCommands commands = Commands();
  // RELOAD from 50 calls the reload hook and RELOAD from 11 is refused, so one reload is counted.
  // RELOAD_STUDIOS is not a hook call but an InfoWrite of its own word to slot 5. REGION_TEST
  // hands everything after its first colon to its hook.
  commands.OnMasterCommand("RELOAD", 50);
  commands.OnMasterCommand("RELOAD_STUDIOS", 50);
  commands.OnMasterCommand("REGION_TEST:RECALL:4001,4002", 50);
  commands.OnMasterCommand("RELOAD", 11);
  EXPECT_EQ(1, reloads_);
  EXPECT_EQ(std::vector<wxString>{"RECALL:4001,4002"}, regionTests_);
  const auto writes = client_.CallsNamed("InfoWrite");
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(5u, writes[0].slot);
  EXPECT_EQ("RELOAD_STUDIOS", writes[0].text);
  const std::vector<wxString> lines = TakeLines();
  EXPECT_EQ("Workstation 50 asked for configuration to be reloaded", lines[1]);
}

// Outside text in a line shows its control characters escaped; the announce slot echoes the
// text as it came.
TEST_F(MasterCommandsTest, LinesShowOutsideTextEscaped) {
  // NUL and escape are shown in hex (\x00, \x1b), while newline, carriage return and tab get their
  // short escapes. The tally is compared with the raw text.
  struct Case {
    unsigned workstation;
    wxString text;
    std::vector<wxString> lines;
  };
  // Giving the wxString a length of 15 keeps the embedded NUL and the bytes after it.
  const Case cases[] = {
      {11,
       "PIN:3=1\n2011-03-04 10:22:00 - forged",
       {"Workstation 11 sent master command 'PIN:3=1\\n2011-03-04 10:22:00 - forged' but is not "
        "a master workstation"}},
      {50,
       wxString("PIN:1=12\0"
                "34\x1b[2J",
                15),
       {"Workstation 50 sent master command 'PIN:1=12\\x0034\\x1b[2J'",
        "Network 1 'North' pin changed to '12\\x0034\\x1b[2J'"}},
      {50,
       "WS:11=1,\r2",
       {"Workstation 50 sent master command 'WS:11=1,\\r2'",
        "Workstation 11 can now control networks 1,\\r2"}},
      {50,
       "BOGUS\t:1",
       {"Workstation 50 sent master command 'BOGUS\\t:1'",
        "Workstation 50 sent master command 'BOGUS\\t:1'. Type error"}},
  };
  for (const Case& c : cases) {
    Commands().OnMasterCommand(c.text, c.workstation);
    EXPECT_EQ(c.lines, TakeLines()) << c.text;
    const Tallies tallies = TakeTallies();
    ASSERT_FALSE(tallies.empty());
    EXPECT_EQ(wxString::Format("[%03u] ", c.workstation) + c.text, tallies.front().second);
  }
}

// A networks list past the bound is refused with its own line, not as an unknown workstation.
TEST_F(MasterCommandsTest, WorkstationNetworksPastTheBound) {
  // 1-9999 is 9999 numbers and 1-2 adds two more, 10001 in all, so the list is refused;
  // workstation 11 keeps network 1 and no cell changes.
  Commands().OnMasterCommand("WS:11=1-9999,1-2", 50);
  EXPECT_EQ((std::vector<wxString>{"Workstation 50 sent master command 'WS:11=1-9999,1-2'",
                                   "WorkstationList:  Workstation 11 networks list refused: it "
                                   "expands to more than 10000 numbers"}),
            TakeLines());
  EXPECT_EQ((Tallies{{5, "[050] WS:11=1-9999,1-2"}}), TakeTallies());
  EXPECT_EQ("1", WorkstationList::Get()->GetNetworksText(11));
  EXPECT_TRUE(cells_.empty());
}

// A networks list with an item out of range is refused whole with one line: the workstation
// keeps its networks, nothing is published but the echo, nothing is shown as changed.
TEST_F(MasterCommandsTest, WorkstationNetworksWithAnItemOutOfRange) {
  // Single numbers may reach 4294967295 and range ends 9999, so 2^32, a range to 10000 and a range
  // to 4294967295 are each out. In the last case x and the backwards 9-8 come first, yet the item
  // named is the tab-led range, shown with its tab escaped.
  const struct {
    const char* text;
    const char* item;
  } cases[] = {
      {"WS:11=1-4294967295", "1-4294967295"},  {"WS:11=2,5-10000", "5-10000"},
      {"WS:11=4294967296,2", "4294967296"},    {"WS:11=2,3-99999999999", "3-99999999999"},
      {"WS:11=x,9-8,\t1-12345", "\\t1-12345"},
  };
  for (const auto& c : cases) {
    Commands().OnMasterCommand(c.text, 50);
    EXPECT_EQ((std::vector<wxString>{
                  "Workstation 50 sent master command '" + EscapeForLog(c.text) + "'",
                  wxString::Format("WorkstationList:  Workstation 11 networks list refused: item "
                                   "'%s' is out of range (numbers up to 4294967295, ranges up "
                                   "to 9999)",
                                   c.item)}),
              TakeLines())
        << c.text;
    EXPECT_EQ((Tallies{{5, wxString("[050] ") + c.text}}), TakeTallies()) << c.text;
    EXPECT_EQ("1", WorkstationList::Get()->GetNetworksText(11)) << c.text;
    EXPECT_TRUE(cells_.empty()) << c.text;
  }
}

// A compare result is logged as the "Comparision updated" line with no slot 5 echo, and OK:101
// sets switch 101's compare slot 1016. RECOMPARE:x gives no line. Switch 105 and 4294967397 (2^32
// + 101, not read as 101) change nothing.
TEST_F(MasterCommandsTest, CompareResults) {
  struct Case {
    const char* text;
    std::vector<wxString> lines;  // after "Comparision updated ..."
    Tallies tallies;
    Cells cells;
  };
  const Case cases[] = {
      {"OK:101", {}, {{1016, "OK"}}, {{{1016, 1}, "OK"}}},
      {"RECOMPARE:101", {"Recompare requested"}, {}, {}},
      {"RECOMPARE:x", {}, {}, {}},
      {"OK:105", {}, {}, {}},
      {"OK:4294967397", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cells_.clear();
    Commands().OnCompareResult(c.text);
    std::vector<wxString> lines{wxString("Comparision updated ") + c.text};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, TakeLines());
    EXPECT_EQ(c.tallies, TakeTallies());
    EXPECT_EQ(c.cells, cells_);
  }
}

}  // namespace
