/*
 * Exercises HubCore through recording peers. A fixture attaches three peers to a hub built from a
 * one-router installation: a_ as workstation 101, b_ as 102 and panel_ as 12. Each test calls the
 * hub's registration, mode, write, poll, tally, router or name-database methods. It then checks
 * what each peer was delivered and what the hub reports. The order in which drivers register
 * decides which one is TxRx, and several tests depend on that order.
 */
#include <gtest/gtest.h>

#include "services/GXPClient.h"
#include "services/HubCore.h"

namespace {

// Keeps every delivered message in arrival order, so tests can count and inspect messages
// afterwards.
class Peer : public HubPeer {
 public:
  void Deliver(const HubMessage& message) override { messages.push_back(message); }
  // Returns copies of the recorded messages of one kind in delivery order; tests use [0] for the
  // first and back() for the latest.
  std::vector<HubMessage> Of(HubMessage::Kind kind) const {
    std::vector<HubMessage> out;
    for (const auto& m : messages) {
      if (m.kind == kind) out.push_back(m);
    }
    return out;
  }
  std::vector<HubMessage> messages;
};

// Router MAIN has 8 sources and 4 destinations and starts with one route; RouterPoll later reports
// it as destination 1 fed by source 3.
Installation OneRouter() {
  Installation installation;
  RouterDefinition router;
  router.name = "MAIN";
  router.sources = 8;
  router.destinations = 4;
  router.routing = {{1, 3}};
  installation.routers["MAIN"] = router;
  return installation;
}

class HubCoreTest : public testing::Test {
 protected:
  // Members initialise in declaration order, so hub_ exists before the Attach calls below run;
  // Attach's second argument is the peer's workstation, which appears in the "101T,102R" state
  // text.
  HubCore hub_{OneRouter()};
  Peer a_, b_, panel_;
  HubCore::PeerId a_id_ = hub_.Attach(&a_, 101);
  HubCore::PeerId b_id_ = hub_.Attach(&b_, 102);
  HubCore::PeerId panel_id_ = hub_.Attach(&panel_, 12);
};

TEST_F(HubCoreTest, FirstDriverIsTxRxLaterOnesRxOnly) {
  EXPECT_EQ(kDriverModeJustStarted, hub_.GetDriverMode(a_id_, 12));
  EXPECT_EQ(kRegisterOk, hub_.RegisterDevice(a_id_, 12));
  EXPECT_EQ(kRegisterOk, hub_.RegisterDevice(b_id_, 12));
  // A second registration by the same peer for device 12 is refused as already running and is not
  // added again.
  EXPECT_EQ(kRegisterAlreadyRunning, hub_.RegisterDevice(b_id_, 12));
  EXPECT_TRUE(hub_.IsTxRx(a_id_, 12));
  EXPECT_EQ(kDriverModeRxOnly, hub_.GetDriverMode(b_id_, 12));
  ASSERT_EQ(1u, b_.Of(HubMessage::kModeChanged).size());
  EXPECT_EQ(kDriverModeRxOnly, b_.Of(HubMessage::kModeChanged)[0].mode);
  // The internal device's slot 12 lists each registered driver's workstation followed by T for
  // TxRx or R for RxOnly.
  EXPECT_EQ("101T,102R", hub_.Read(HubCore::kInternalDevice, 12));
}

TEST_F(HubCoreTest, SetDriverModeSwapsAndDetachPromotes) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  // Subscribing to slot 12 of the internal device makes the panel receive that state text as slot
  // changes.
  hub_.Subscribe(panel_id_, HubCore::kInternalDevice, 12, 12);
  // Clearing a's record leaves only the messages that the swap below causes.
  a_.messages.clear();
  EXPECT_TRUE(hub_.SetDriverMode(b_id_, 12, kDriverModeTxRx));
  EXPECT_TRUE(hub_.IsTxRx(b_id_, 12));
  ASSERT_EQ(1u, a_.Of(HubMessage::kModeChanged).size());
  EXPECT_EQ(kDriverModeRxOnly, a_.Of(HubMessage::kModeChanged)[0].mode);

  // Detaching the TxRx driver promotes the remaining one, which is told TxRx; the panel's latest
  // state then lists only "101T".
  hub_.Detach(b_id_);
  EXPECT_TRUE(hub_.IsTxRx(a_id_, 12));
  EXPECT_EQ(kDriverModeTxRx, a_.Of(HubMessage::kModeChanged).back().mode);
  const auto states = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ("101T", states.back().tallies.at(0).text);
}

TEST_F(HubCoreTest, GoingRxOnlyHandsTxRxToTheOther) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  EXPECT_TRUE(hub_.SetDriverMode(a_id_, 12, kDriverModeRxOnly));
  EXPECT_TRUE(hub_.IsTxRx(b_id_, 12));
  EXPECT_FALSE(hub_.IsTxRx(a_id_, 12));
  // A peer that never registered as a driver for the device cannot change its mode.
  EXPECT_FALSE(hub_.SetDriverMode(panel_id_, 12, kDriverModeTxRx));  // not a driver
}

TEST_F(HubCoreTest, WritesAndPollsReachEveryDriverWithTheSender) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  EXPECT_TRUE(hub_.Write(panel_id_, 12, 2, "OFFER:101"));
  EXPECT_TRUE(hub_.Poll(panel_id_, 12, 1010, 1019, true));
  // Slot 4097 is refused and not delivered, so each driver sees exactly one write.
  EXPECT_FALSE(hub_.Write(panel_id_, 12, 4097, "x"));
  for (Peer* driver : {&a_, &b_}) {
    const auto writes = driver->Of(HubMessage::kSlotWritten);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(2u, writes[0].slot);
    EXPECT_EQ("OFFER:101", writes[0].text);
    EXPECT_EQ(12u, writes[0].workstation);
    const auto polls = driver->Of(HubMessage::kPoll);
    ASSERT_EQ(1u, polls.size());
    EXPECT_TRUE(polls[0].poll);
    EXPECT_EQ(1010u, polls[0].first);
    EXPECT_EQ(1019u, polls[0].last);
  }
}

TEST_F(HubCoreTest, OnlyTheTxRxDriverPublishes) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  hub_.Subscribe(panel_id_, 12, 1, 4096);
  // b registered second and is RxOnly, so its tally is refused and nothing is cached or sent.
  EXPECT_FALSE(hub_.Tally(b_id_, 12, 1012, "5", 0));
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "5", 0));
  EXPECT_EQ("5", hub_.Read(12, 1012));
  // An answer addressed to workstation 12 reaches it without changing the cache.
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "6", 12));
  // Workstation 55 has no subscriber, so this tally reaches no one; the panel sees only "5" and
  // "6", and the cache keeps "5".
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "7", 55));
  EXPECT_EQ("5", hub_.Read(12, 1012));
  const auto tallies = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(2u, tallies.size());
  EXPECT_EQ("5", tallies[0].tallies.at(0).text);
  EXPECT_EQ("6", tallies[1].tallies.at(0).text);
  EXPECT_EQ(12u, tallies[1].workstation);
}

TEST_F(HubCoreTest, BatchIsOneMessageHoldingTheSubscribedSlots) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.Subscribe(panel_id_, 12, 10, 20);
  // The ranges 10–20 and 15–30 together cover 10–30, so of slots 5, 15 and 25 only 15 and 25 are
  // sent. Slot 15 is sent once even though both ranges cover it, and the comma, colon, backquote
  // and newline in its text pass through unchanged.
  hub_.Subscribe(panel_id_, 12, 15, 30);
  EXPECT_TRUE(hub_.TallyBatch(a_id_, 12, 0, {{5, "a"}, {15, "b,c:`d\n"}, {25, "e"}}));
  const auto tallies = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(1u, tallies.size());
  ASSERT_EQ(2u, tallies[0].tallies.size());
  EXPECT_EQ("b,c:`d\n", tallies[0].tallies[0].text);
  EXPECT_EQ(25u, tallies[0].tallies[1].slot);
}

TEST_F(HubCoreTest, RoutersRefuseIndexesOutsideAndReportToEveryone) {
  // Source 9 exceeds 8, index 0 is below the range starting at 1, destination 5 exceeds 4, and
  // OTHER is not a router; none of these is broadcast.
  EXPECT_FALSE(hub_.RouterSwitch("MAIN", 9, 1));
  EXPECT_FALSE(hub_.RouterSwitch("MAIN", 0, 1));
  EXPECT_FALSE(hub_.RouterSwitch("MAIN", 1, 5));
  EXPECT_FALSE(hub_.RouterSwitch("OTHER", 1, 1));
  EXPECT_TRUE(a_.Of(HubMessage::kRouteMade).empty());
  // A valid switch is reported to every attached peer, the panel included.
  EXPECT_TRUE(hub_.RouterSwitch("MAIN", 8, 2));
  for (Peer* peer : {&a_, &b_, &panel_}) {
    ASSERT_EQ(1u, peer->Of(HubMessage::kRouteMade).size());
    EXPECT_EQ(8u, peer->Of(HubMessage::kRouteMade)[0].source);
  }
  // Only the asking peer is answered, with one route for each destination in 1–4 that has one:
  // destination 1 from the initial routing and 2 from the switch. That gives a three route
  // messages while b keeps one.
  hub_.RouterPoll(a_id_, "MAIN", 1, 4);
  const auto routes = a_.Of(HubMessage::kRouteMade);
  ASSERT_EQ(3u, routes.size());
  EXPECT_EQ(1u, routes[1].destination);
  EXPECT_EQ(3u, routes[1].source);
  EXPECT_EQ(2u, routes[2].destination);
  EXPECT_EQ(1u, b_.Of(HubMessage::kRouteMade).size());
}

TEST_F(HubCoreTest, NameDatabase) {
  EXPECT_TRUE(hub_.DatabaseSetName(12, 0, 34, "Studio 3"));
  EXPECT_EQ("Studio 3", hub_.DatabaseGetName(12, 0, 34));
  // Names are kept per workstation, so the same keys under workstation 13 give an empty string.
  EXPECT_EQ("", hub_.DatabaseGetName(13, 0, 34));
}

}  // namespace
