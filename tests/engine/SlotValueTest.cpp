/*
 * Tests how the network manager turns slot numbers into text, how it takes switch fields written
 * as slot text, and its setters for master commands. One table of slots is read twice: through
 * GetSlotValue and through SlotTexts::ValueInto into a single reused string. The tests also check
 * which changes send routing-changed events or tallies and what a disabled manager refuses.
 * Further tests cover the network found for a switch given as a signed number and the order in
 * which listeners get an event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "config/SourceList.h"
#include "engine/EngineTestFixture.h"
#include "engine/Network.h"
#include "engine/SlotTexts.h"

namespace {

using Changes = std::vector<RoutingRecorder::Change>;
using Tallies = EngineTestFixture::Tallies;

class SlotValueTest : public EngineTestFixture {};

TEST_F(SlotValueTest, EverySlotReadsAsTheTableSays) {
  // These commands give switch 6, and the platform, network and workstation slots, values that the
  // table below can tell apart from the defaults.
  manager_->Offer(6, 50, true);
  manager_->Request(6, 12);
  manager_->SetCompareText(6, "OK");
  manager_->SetSustainingSource(6, 9, "Stereo", true);
  manager_->SetPlatformSource(5, "4,5:x", true);
  manager_->SetNetworkPin(2, "1234");

  const struct {
    unsigned slot;
    const char* text;
  } rows[] = {
      {0, ""},        {1, ""},     {9, ""},         {10, ""},  // no switch 1
      {60, "-1"},     {61, "5"},   {62, "3"},       {63, "50"},  {64, "12"},    {65, "9"},
      {66, "OK"},     {67, "0"},   {68, ""},        {69, ""},    {80, "0"},     {81, "-2"},
      {87, "0"},      {77, ""},  // no switch 7
      {1999, ""},     {2000, "0"}, {2005, "4,5:x"}, {2099, "0"}, {2100, ""},    {2101, ""},
      {2102, "1234"}, {2200, ""},  {2201, ""},      {3000, ""},  {3011, "1,2"}, {3050, "MASTER"},
      {3013, ""},     {3998, ""},  {3999, ""},      {4000, ""},  {4096, ""},
  };
  // Slots with no switch, platform, network or workstation behind them read as empty text, as for
  // switch 1 and switch 7.
  for (const auto& row : rows) EXPECT_EQ(manager_->GetSlotValue(row.slot), row.text) << row.slot;
  // A poll reads every slot into one text in turn: nothing of a slot is left in the next.
  wxString text = "left over";
  for (const auto& row : rows) {
    SlotTexts::ValueInto(*manager_, row.slot, &text);
    EXPECT_EQ(text, row.text) << row.slot;
  }
}

// Values of another instance or of the state file, as slot text: only a signed decimal number
// in full is taken.
TEST_F(SlotValueTest, SwitchSlotTextIsReadAsASignedNumberInFull) {
  using Apply = std::function<bool(NetworkManager*, unsigned, const wxString&)>;
  using Read = std::function<int(const Switch&)>;
  // Each field is reached through its own apply and read functions and is checked against its own
  // slot: 51, 53 or 54.
  const struct {
    const char* name;
    Apply apply;
    Read read;
    unsigned slot;
  } fields[] = {
      {"next source",
       [](NetworkManager* m, unsigned n, const wxString& t) { return m->ApplyNextSource(n, t); },
       [](const Switch& s) { return s.GetNextSource(); }, 51},
      {"offered by",
       [](NetworkManager* m, unsigned n, const wxString& t) { return m->ApplyOfferedBy(n, t); },
       [](const Switch& s) { return s.GetOfferedBy(); }, 53},
      {"requested by",
       [](NetworkManager* m, unsigned n, const wxString& t) { return m->ApplyRequestedBy(n, t); },
       [](const Switch& s) { return s.GetRequestedBy(); }, 54},
  };
  // A leading space and the most negative int are taken. An empty string, a trailing letter, a
  // value beyond int, a space after the sign and an explicit plus are refused. The minimum is
  // written as -2147483647 - 1 because 2147483648 does not fit in an int.
  const struct {
    const char* text;
    bool taken;
    int value;
  } texts[] = {
      {"-2", true, -2},  {"7", true, 7},
      {" 12", true, 12}, {"-2147483648", true, -2147483647 - 1},
      {"", false, 0},    {"x", false, 0},
      {"3a", false, 0},  {"4294967294", false, 0},
      {"- 2", false, 0}, {"+3", false, 0},
  };
  for (const auto& field : fields) {
    for (const auto& text : texts) {
      SCOPED_TRACE(wxString::Format("%s '%s'", field.name, text.text));
      Switch* theSwitch = manager_->FindSwitch(5);
      // The value before the write is kept, so the test can show that a refused text leaves the
      // field unchanged.
      const int before = field.read(*theSwitch);
      EXPECT_EQ(field.apply(manager_, 5, text.text), text.taken);
      EXPECT_EQ(field.read(*theSwitch), text.taken ? text.value : before);
      // The slot reads back as the number in full, however it was written.
      EXPECT_EQ(manager_->GetSlotValue(field.slot),
                wxString(std::to_string(field.read(*theSwitch))));
      const Changes changes = TakeChanges();
      if (text.taken) {
        // Next source notifies its value; the others 0.
        const long value = field.slot == 51 ? text.value : 0;
        EXPECT_EQ(changes, (Changes{{"North", static_cast<int>(field.slot), value}}));
      } else {
        EXPECT_TRUE(changes.empty());
      }
      // Text that would be taken on switch 5 is still refused for a switch that does not exist.
      EXPECT_FALSE(field.apply(manager_, 123, text.text)) << "no such switch";
    }
  }
  EXPECT_EQ(TakeTallies(), Tallies()) << "mirrored values are not published again";
}

TEST_F(SlotValueTest, OnlyStatesThatExistAreApplied) {
  const struct {
    const char* text;
    bool taken;
  } rows[] = {{"0", true},  {"3", true},   {"6", true},  {"7", false},
              {"9", false}, {"-1", false}, {"2x", false}};
  for (const auto& row : rows) {
    // States 0, 3 and 6 are taken. 7, 9, -1 and "2x" are refused and leave the slot at the last
    // state that was taken.
    EXPECT_EQ(manager_->ApplyState(5, row.text), row.taken) << row.text;
    if (row.taken) {
      EXPECT_EQ(manager_->GetSlotValue(52), row.text);
    }
  }
  EXPECT_EQ(manager_->GetSlotValue(52), "6");
  // One change is sent for each of the three states that were taken, and none for a refusal.
  EXPECT_EQ(TakeChanges(), (Changes{{"North", 52, 0}, {"North", 52, 0}, {"North", 52, 0}}));
}

TEST_F(SlotValueTest, SettersOfMasterCommands) {
  // Sustaining source: by switch, checked against the source's switch type.
  EXPECT_EQ(manager_->SetSustainingSource(123, 9, "Stereo", false), 0);
  EXPECT_EQ(manager_->SetSustainingSource(5, 21, kOtherType, false), -1);
  EXPECT_EQ(manager_->SetSustainingSource(5, 9, "Stereo", false), 1);
  EXPECT_EQ(manager_->SetSustainingSource(6, 9, "Stereo", true), 1);
  EXPECT_EQ(manager_->FindSwitch(6)->GetSustainingSource(), 9);
  EXPECT_EQ(TakeTallies(), (Tallies{{55, "9"}}));

  // Platform sources: 0 to 99, one tally per change.
  EXPECT_FALSE(manager_->SetPlatformSource(100, "4", false));
  EXPECT_TRUE(manager_->SetPlatformSource(99, "4:a", false));
  EXPECT_FALSE(manager_->SetPlatformSource(99, "4:a", false));
  EXPECT_TRUE(manager_->SetPlatformSource(0, "5", true));
  EXPECT_EQ(manager_->GetPlatformSources()[0], "5");
  // Only index 99's change appears among the tallies.
  EXPECT_EQ(TakeTallies(), (Tallies{{2099, "4:a"}}));

  // PINs: also when unchanged; only for networks there are.
  EXPECT_TRUE(manager_->SetNetworkPin(1, "42"));
  // The PIN is published again even when it is unchanged, so two identical tallies follow.
  EXPECT_TRUE(manager_->SetNetworkPin(1, "42"));
  EXPECT_FALSE(manager_->SetNetworkPin(3, "42"));
  EXPECT_EQ(manager_->FindNetwork(1)->GetPin(), "42");
  EXPECT_EQ(TakeTallies(), (Tallies{{2101, "42"}, {2101, "42"}}));

  // Comparison results and requests.
  EXPECT_TRUE(manager_->SetCompareText(5, "DIFF"));
  EXPECT_FALSE(manager_->SetCompareText(123, "DIFF"));
  // The current source is undetermined here, so the recompare sends nothing.
  manager_->Recompare(5);  // current source undetermined: nothing to compare
  manager_->Connect(5, 4, 50);
  manager_->Cancel(5, 50, true);
  TakeTallies();
  for (const char* router : {"MAIN", "RESERVE"}) {
    // Router sources 3 and 4 on every destination make switch 5's current source determined, so
    // the later CHECK and RECOMPARE name two monitors.
    RouteMade(router, 3, 5);
    RouteMade(router, 4, 6);
  }
  manager_->Connect(5, 4, 50);
  manager_->Recompare(5);
  // An unknown switch adds no tally, so the recompare for switch 5 stays last.
  manager_->Recompare(123);
  const Tallies tallies = TakeTallies();
  EXPECT_EQ(tallies.back(), (std::pair<unsigned, wxString>{4, "RECOMPARE:5:102,101"}));
  EXPECT_EQ(tallies[tallies.size() - 2], (std::pair<unsigned, wxString>{4, "CHECK:5:102,101"}));
}

TEST_F(SlotValueTest, DisabledManagerKeepsPinsAndComparisonsUntouched) {
  // Passing false to Init turns the manager off, and then the PIN and compare setters refuse and
  // publish nothing.
  manager_->Init(kDevice, false);
  EXPECT_FALSE(manager_->SetNetworkPin(1, "42"));
  EXPECT_FALSE(manager_->SetCompareText(5, "DIFF"));
  EXPECT_TRUE(manager_->FindNetwork(1)->GetPin().empty());
  EXPECT_TRUE(manager_->FindSwitch(5)->GetCompareText().empty());
  EXPECT_TRUE(manager_->SetPlatformSource(1, "x", false)) << "stored, not sent";
  EXPECT_EQ(TakeTallies(), Tallies());
}

TEST_F(SlotValueTest, NetworkOfASwitchBySignedNumber) {
  EXPECT_EQ(manager_->GetNetworkIdOfSwitch(5), 1u);
  // A negative number finds the switch with the positive number: -9 finds switch 9 in network 2.
  EXPECT_EQ(manager_->GetNetworkIdOfSwitch(-9), 2u);
  EXPECT_EQ(manager_->GetNetworkIdOfSwitch(123), 0u);
  // The most negative int finds no network.
  EXPECT_EQ(manager_->GetNetworkIdOfSwitch(-2147483647 - 1), 0u);
}

TEST_F(SlotValueTest, ListenersGetEachChangeAfterTheHandlerInAddressOrder) {
  RoutingRecorder first, second;
  // The listeners are added in the reverse of their order in memory, so the expected order below
  // cannot simply come from the order they were added in.
  manager_->AddListener(&second);
  manager_->AddListener(&first);
  std::vector<const RoutingRecorder*> order;
  for (RoutingRecorder* recorder : {&first, &second}) {
    recorder->Bind(wxEVT_NETWORK_ROUTING_CHANGED, [&order, recorder](NetworkEvent& event) {
      order.push_back(recorder);
      // Skip lets the event go on to each recorder's own handler, which records the change.
      event.Skip();
    });
  }
  manager_->Offer(5, 50, true);
  // Events are delivered only when TakeChanges processes pending events.
  EXPECT_TRUE(first.changes.empty());
  TakeChanges();
  EXPECT_EQ(first.changes, (Changes{{"North", 52, 0}}));
  EXPECT_EQ(second.changes, first.changes);
  std::vector<const RoutingRecorder*> expected = {&first, &second, &recorder_};
  std::sort(expected.begin(), expected.end());
  // recorder_ records the event but has no order handler bound, so it is sorted along with the
  // others and then taken out of the expected order.
  expected.erase(std::remove(expected.begin(), expected.end(), &recorder_), expected.end());
  EXPECT_EQ(order, expected);
  manager_->Clear();  // the recorders go before the fixture
}

}  // namespace
