#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "slots/SlotMap.h"
#include "status/StatusSlots.h"

namespace {

using Tallies = std::vector<std::pair<unsigned, wxString>>;

class StatusSlotsTest : public testing::Test {
 protected:
  Tallies Take() { return std::exchange(published_, {}); }

  bool txrx_ = true;
  Tallies published_;
  StatusSlots status_{
      [this] { return txrx_; },
      [this](unsigned slot, const wxString& text) { published_.emplace_back(slot, text); }};
};

TEST_F(StatusSlotsTest, TheTxRxCountsRefusalsAndPublishesEach) {
  status_.OnRefused();
  status_.OnRefused();
  EXPECT_EQ((Tallies{{CommandsRefusedSlot, "1"}, {CommandsRefusedSlot, "2"}}), Take());
  // A standby counts nothing itself: it takes the TxRx's count.
  txrx_ = false;
  status_.OnRefused();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(2u, status_.Refused());
}

TEST_F(StatusSlotsTest, AStandbyTakesOverTheMirroredCountAndCarriesOn) {
  txrx_ = false;
  struct Case {
    unsigned slot;
    const char* text;
    uint64_t count;  // afterwards
  };
  const Case cases[] = {
      {CommandsRefusedSlot, "7", 7},
      {CommandsRefusedSlot, "18446744073709551615", 18446744073709551615ull},
      {CommandsRefusedSlot, "12", 12},
      // Malformed texts change nothing.
      {CommandsRefusedSlot, "", 12},
      {CommandsRefusedSlot, "-3", 12},
      {CommandsRefusedSlot, "4x", 12},
      {CommandsRefusedSlot, "18446744073709551616", 12},
      // A router slot is not a count; the standby follows its routers itself.
      {FirstRouterStatusSlot, "40", 12},
  };
  for (const Case& c : cases) {
    status_.OnMirrored(c.slot, c.text);
    EXPECT_EQ(c.count, status_.Refused()) << c.text;
  }
  // Taking over: the hub holds the count the standby saw, so the takeover says nothing of it;
  // the count carries on from there.
  txrx_ = true;
  status_.PublishUnmirrored();
  EXPECT_TRUE(Take().empty());
  status_.OnRefused();
  EXPECT_EQ((Tallies{{CommandsRefusedSlot, "13"}}), Take());
}

TEST_F(StatusSlotsTest, RoutersArePublishedWhenTheyChange) {
  status_.SetRouters({{"EMBER", false}, {"MAIN", true}});
  EXPECT_EQ((Tallies{{FirstRouterStatusSlot, "0:EMBER"}, {FirstRouterStatusSlot + 1, "1:MAIN"}}),
            Take());
  // Only what changed goes out.
  status_.SetRouters({{"EMBER", true}, {"MAIN", true}});
  EXPECT_EQ((Tallies{{FirstRouterStatusSlot, "1:EMBER"}}), Take());
  status_.SetRouters({{"EMBER", true}, {"MAIN", true}});
  EXPECT_TRUE(Take().empty());
  // A standby keeps its routers' states. Taking over, it publishes the slots it never saw the
  // TxRx publish (those it saw, the takeover compares with its answers).
  txrx_ = false;
  status_.SetRouters({{"EMBER", false}, {"MAIN", true}});
  status_.OnMirrored(FirstRouterStatusSlot + 1, "1:MAIN");
  EXPECT_TRUE(Take().empty());
  txrx_ = true;
  status_.PublishUnmirrored();
  EXPECT_EQ((Tallies{{CommandsRefusedSlot, "0"}, {FirstRouterStatusSlot, "0:EMBER"}}), Take());
  // What it saw is forgotten: a later takeover with nothing mirrored in between publishes all.
  status_.PublishUnmirrored();
  EXPECT_EQ((Tallies{{CommandsRefusedSlot, "0"},
                     {FirstRouterStatusSlot, "0:EMBER"},
                     {FirstRouterStatusSlot + 1, "1:MAIN"}}),
            Take());
}

TEST_F(StatusSlotsTest, NoMoreRoutersThanSlots) {
  std::vector<StatusSlots::RouterState> routers;
  for (int i = 0; i < 100; ++i) routers.push_back({wxString::Format("R%03d", i), true});
  status_.SetRouters(routers);
  const Tallies tallies = Take();
  ASSERT_EQ(LastRouterStatusSlot - FirstRouterStatusSlot + 1, tallies.size());
  EXPECT_EQ(std::make_pair(unsigned{LastRouterStatusSlot}, wxString("1:R089")), tallies.back());
}

TEST_F(StatusSlotsTest, PollAnswers) {
  status_.SetRouters({{"MAIN", true}});
  status_.OnRefused();
  struct Case {
    unsigned slot;
    bool answered;
    const char* text;
  };
  const Case cases[] = {
      {CommandsRefusedSlot, true, "1"},        {CommandsRefusedSlot + 1, true, ""},
      {FirstRouterStatusSlot, true, "1:MAIN"}, {FirstRouterStatusSlot + 1, true, ""},
      {LastRouterStatusSlot, true, ""},        {CommandsRefusedSlot - 1, false, ""},
      {LastRouterStatusSlot + 1, false, ""},
  };
  for (const Case& c : cases) {
    wxString text = "untouched";
    EXPECT_EQ(c.answered, status_.Answer(c.slot, &text)) << c.slot;
    if (c.answered) {
      EXPECT_EQ(c.text, text) << c.slot;
    }
  }
}

}  // namespace
