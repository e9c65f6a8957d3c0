/*
 * Exercises HubCore, which links peers attached under a workstation number. The first driver to
 * register for a device is TxRx and later ones RxOnly, and only the TxRx may publish tallies,
 * which the hub caches and delivers to subscribers. Writes and polls go to every driver, router
 * switches are checked against the configured router, and the name database has bounds; each
 * refusal logs exactly one line through SetLog. With SetClock, CheckDrivers and Pong, the liveness
 * fixture moves TxRx from a driver that stops answering to one that answers, and the internal
 * device's slot for each device lists its drivers' workstations and modes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "hub/HubCore.h"
#include "services/GXPClient.h"
#include "support/TallyText.h"

namespace {

// Records every delivered message in order; Of returns those of one kind, keeping that order.
class Peer : public HubPeer {
 public:
  void Deliver(const HubMessage& message) override { messages.push_back(message); }
  std::vector<HubMessage> Of(HubMessage::Kind kind) const {
    std::vector<HubMessage> out;
    for (const auto& m : messages) {
      if (m.kind == kind) out.push_back(m);
    }
    return out;
  }
  std::vector<HubMessage> messages;
};

// One router, MAIN, with 8 sources and 4 destinations, where destination 1 starts on source 3.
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
  // Members initialize in declaration order, so hub_ exists before the three Attach calls. Peers
  // 101 and 102 act as drivers and 12 as a panel.
  HubCore hub_{OneRouter()};
  Peer a_, b_, panel_;
  HubCore::PeerId a_id_ = hub_.Attach(&a_, 101);
  HubCore::PeerId b_id_ = hub_.Attach(&b_, 102);
  HubCore::PeerId panel_id_ = hub_.Attach(&panel_, 12);
};

TEST_F(HubCoreTest, FirstDriverIsTxRxLaterOnesRxOnly) {
  // Before registering, a peer's mode for the device is JustStarted.
  EXPECT_EQ(kDriverModeJustStarted, hub_.GetDriverMode(a_id_, 12));
  EXPECT_EQ(kRegisterOk, hub_.RegisterDevice(a_id_, 12));
  EXPECT_EQ(kRegisterOk, hub_.RegisterDevice(b_id_, 12));
  // A second registration by the same peer is reported as already running, not counted again.
  EXPECT_EQ(kRegisterAlreadyRunning, hub_.RegisterDevice(b_id_, 12));
  EXPECT_TRUE(hub_.IsTxRx(a_id_, 12));
  EXPECT_EQ(kDriverModeRxOnly, hub_.GetDriverMode(b_id_, 12));
  ASSERT_EQ(1u, b_.Of(HubMessage::kModeChanged).size());
  EXPECT_EQ(kDriverModeRxOnly, b_.Of(HubMessage::kModeChanged)[0].mode);
  // The internal device's slot for device 12 lists each driver's workstation with T or R, in
  // registration order.
  EXPECT_EQ("101T,102R", hub_.Read(HubCore::kInternalDevice, 12));
}

TEST_F(HubCoreTest, SetDriverModeSwapsAndDetachPromotes) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  // The panel watches only the instance text of device 12.
  hub_.Subscribe(panel_id_, HubCore::kInternalDevice, 12, 12);
  // Cleared so only the messages caused by the swap are counted.
  a_.messages.clear();
  EXPECT_TRUE(hub_.SetDriverMode(b_id_, 12, kDriverModeTxRx));
  EXPECT_TRUE(hub_.IsTxRx(b_id_, 12));
  ASSERT_EQ(1u, a_.Of(HubMessage::kModeChanged).size());
  EXPECT_EQ(kDriverModeRxOnly, a_.Of(HubMessage::kModeChanged)[0].mode);

  // Losing the TxRx promotes the remaining driver, and the panel's last instance text shows only
  // that driver.
  hub_.Detach(b_id_);
  EXPECT_TRUE(hub_.IsTxRx(a_id_, 12));
  EXPECT_EQ(kDriverModeTxRx, a_.Of(HubMessage::kModeChanged).back().mode);
  const auto states = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ("101T", states.back().tallies.at(0).utf8);
}

TEST_F(HubCoreTest, GoingRxOnlyHandsTxRxToTheOther) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  EXPECT_TRUE(hub_.SetDriverMode(a_id_, 12, kDriverModeRxOnly));
  EXPECT_TRUE(hub_.IsTxRx(b_id_, 12));
  EXPECT_FALSE(hub_.IsTxRx(a_id_, 12));
  // The panel is no driver of device 12, so it can take nothing.
  EXPECT_FALSE(hub_.SetDriverMode(panel_id_, 12, kDriverModeTxRx));  // not a driver
}

TEST_F(HubCoreTest, WritesAndPollsReachEveryDriverWithTheSender) {
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  // Write and Poll from the panel reach both drivers, carrying slot, text and the sender's
  // workstation 12. Slot 4097 is refused and reaches no driver, since each driver sees exactly one
  // write.
  EXPECT_TRUE(hub_.Write(panel_id_, 12, 2, "OFFER:101"));
  EXPECT_TRUE(hub_.Poll(panel_id_, 12, 1010, 1019, true));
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
  // A last argument of 0 publishes and caches; a tally from the RxOnly is refused.
  EXPECT_FALSE(hub_.Tally(b_id_, 12, 1012, "5", 0));
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "5", 0));
  EXPECT_EQ("5", hub_.Read(12, 1012));
  // An answer addressed to workstation 12 reaches it without changing the cache.
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "6", 12));
  // Sent to workstation 55, which no peer here is, this reaches nobody and leaves the cache at 5.
  // So the panel sees two changes, 5 then 6.
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 1012, "7", 55));
  EXPECT_EQ("5", hub_.Read(12, 1012));
  const auto tallies = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(2u, tallies.size());
  EXPECT_EQ("5", tallies[0].tallies.at(0).utf8);
  EXPECT_EQ("6", tallies[1].tallies.at(0).utf8);
  EXPECT_EQ(12u, tallies[1].workstation);
}

TEST_F(HubCoreTest, BatchIsOneMessageHoldingTheSubscribedSlots) {
  hub_.RegisterDevice(a_id_, 12);
  // Subscriptions 10 to 20 and 15 to 30 overlap. Slot 5 falls outside both and is dropped, slot 15
  // arrives once, and text with separators and a newline passes through unchanged.
  hub_.Subscribe(panel_id_, 12, 10, 20);
  hub_.Subscribe(panel_id_, 12, 15, 30);
  EXPECT_TRUE(hub_.TallyBatch(a_id_, 12, 0, {{5, "a"}, {15, "b,c:`d\n"}, {25, "e"}}));
  const auto tallies = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(1u, tallies.size());
  ASSERT_EQ(2u, tallies[0].tallies.size());
  EXPECT_EQ("b,c:`d\n", tallies[0].tallies[0].utf8);
  EXPECT_EQ(25u, tallies[0].tallies[1].slot);
}

// A connection takes a driver's batch in the form the driver sent it.
class WirePeer : public Peer {
 public:
  // A peer that takes a batch as the section the driver sent, rather than as decoded tallies.
  bool TakesTallySections() const override { return true; }
};

TEST_F(HubCoreTest, ABatchInWireFormReachesEachSubscriberInTheFormItTakes) {
  WirePeer whole, part;
  const HubCore::PeerId whole_id = hub_.Attach(&whole, 13);
  const HubCore::PeerId part_id = hub_.Attach(&part, 14);
  hub_.RegisterDevice(a_id_, 12);
  hub_.RegisterDevice(b_id_, 12);
  // Three subscribers: the panel takes decoded tallies of every slot, whole takes sections of
  // every slot, and part takes sections but covers only slots 10 to 20.
  hub_.Subscribe(panel_id_, 12, 1, HubCore::kSlotCount);
  hub_.Subscribe(whole_id, 12, 1, HubCore::kSlotCount);
  hub_.Subscribe(part_id, 12, 10, 20);
  TallySection batch;
  for (const auto& tally : {TallyOf(5, "a"), TallyOf(15, wxString::FromUTF8("caf\xC3\xA9")),
                            TallyOf(HubCore::kSlotCount + 1, "outside")}) {
    batch.Add(tally);
  }
  EXPECT_FALSE(hub_.TallyBatch(b_id_, 12, 0, batch));  // not the TxRx
  EXPECT_TRUE(hub_.TallyBatch(a_id_, 12, 0, batch));

  // The slot outside the device is dropped, whatever form the batch takes on.
  const auto wire = whole.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(1u, wire.size());
  // A wire subscriber covering the whole batch gets the section with an empty tally list.
  // ToTallies then yields two tallies, with the out-of-range slot gone.
  ASSERT_TRUE(wire[0].section);
  EXPECT_TRUE(wire[0].tallies.empty());
  const auto passed = wire[0].section->ToTallies();
  ASSERT_EQ(2u, passed.size());
  EXPECT_EQ(15u, passed[1].slot);
  EXPECT_EQ("caf\xC3\xA9", passed[1].utf8);

  const auto decoded = panel_.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(1u, decoded.size());
  EXPECT_FALSE(decoded[0].section);
  ASSERT_EQ(2u, decoded[0].tallies.size());
  EXPECT_EQ("a", decoded[0].tallies[0].utf8);

  // Part of the batch goes decoded, to a connection too.
  const auto some = part.Of(HubMessage::kSlotChanged);
  ASSERT_EQ(1u, some.size());
  // A wire subscriber covering only part of the batch gets decoded tallies of that part, here slot
  // 15 alone.
  EXPECT_FALSE(some[0].section);
  ASSERT_EQ(1u, some[0].tallies.size());
  EXPECT_EQ(15u, some[0].tallies[0].slot);

  // Published to everyone: cached as sent.
  EXPECT_EQ(wxString::FromUTF8("caf\xC3\xA9"), hub_.Read(12, 15));
  TallySection outside;
  outside.Add(TallyOf(0, "none"));
  // A batch with nothing inside the device's slots is refused.
  EXPECT_FALSE(hub_.TallyBatch(a_id_, 12, 0, outside));
  // whole and part are locals of this test while hub_ lives until the fixture is torn down, so
  // they are detached before they go.
  hub_.Detach(whole_id);
  hub_.Detach(part_id);
}

TEST_F(HubCoreTest, RoutersRefuseIndexesOutsideAndReportToEveryone) {
  hub_.RegisterDevice(a_id_, 12);
  // Refused: source 9 past 8, source 0, destination 5 past 4, and an unknown router. None of them
  // is reported.
  EXPECT_FALSE(hub_.RouterSwitch(a_id_, "MAIN", 9, 1));
  EXPECT_FALSE(hub_.RouterSwitch(a_id_, "MAIN", 0, 1));
  EXPECT_FALSE(hub_.RouterSwitch(a_id_, "MAIN", 1, 5));
  EXPECT_FALSE(hub_.RouterSwitch(a_id_, "OTHER", 1, 1));
  EXPECT_TRUE(a_.Of(HubMessage::kRouteMade).empty());
  // An accepted switch is reported to every attached peer, drivers and panel alike.
  EXPECT_TRUE(hub_.RouterSwitch(a_id_, "MAIN", 8, 2));
  for (Peer* peer : {&a_, &b_, &panel_}) {
    ASSERT_EQ(1u, peer->Of(HubMessage::kRouteMade).size());
    EXPECT_EQ(8u, peer->Of(HubMessage::kRouteMade)[0].source);
  }
  // A poll over destinations 1 to 4 answers only a_, and only for the two routed ones: destination
  // 1 on source 3 from the setup, and destination 2 on source 8 just switched. So a_ holds three
  // reports and b_ still one.
  hub_.RouterPoll(a_id_, "MAIN", 1, 4);
  const auto routes = a_.Of(HubMessage::kRouteMade);
  ASSERT_EQ(3u, routes.size());
  EXPECT_EQ(1u, routes[1].destination);
  EXPECT_EQ(3u, routes[1].source);
  EXPECT_EQ(2u, routes[2].destination);
  EXPECT_EQ(1u, b_.Of(HubMessage::kRouteMade).size());
}

TEST_F(HubCoreTest, NameDatabase) {
  hub_.RegisterDevice(a_id_, 12);
  EXPECT_TRUE(hub_.DatabaseSetName(a_id_, 12, 0, 34, "Studio 3"));
  EXPECT_EQ("Studio 3", hub_.DatabaseGetName(12, 0, 34));
  // Names are kept per device, so device 13 has none.
  EXPECT_EQ("", hub_.DatabaseGetName(13, 0, 34));
}

// The internal device's names are the site's workstation names, for status boards without a
// configuration folder; nobody may set them.
TEST(HubCoreNamesTest, TheInternalDeviceNamesTheWorkstations) {
  Installation installation;
  // The workstations become names of the internal device, in table 0.
  installation.workstations = {{11, "Studio 1"}, {13, "Studio 3"}, {50, "Master"}};
  HubCore hub(installation);
  Peer driver;
  const HubCore::PeerId id = hub.Attach(&driver, 101);
  EXPECT_EQ("Studio 3", hub.DatabaseGetName(HubCore::kInternalDevice, 0, 13));
  EXPECT_EQ("", hub.DatabaseGetName(HubCore::kInternalDevice, 0, 12));
  // Only table 0 holds them.
  EXPECT_EQ("", hub.DatabaseGetName(HubCore::kInternalDevice, 1, 13));
  // Asking from 12 returns the names at 12 or past, in slot order: 13, then 50.
  const auto names = hub.DatabaseGetNames(HubCore::kInternalDevice, 0, 12);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(13u, names[0].slot);
  EXPECT_EQ("Master", names[1].utf8);
  // Even a peer attached as 101 cannot set them.
  EXPECT_FALSE(hub.DatabaseSetName(id, HubCore::kInternalDevice, 0, 13, "Fake"));
  EXPECT_EQ("Studio 3", hub.DatabaseGetName(HubCore::kInternalDevice, 0, 13));
}

// Clients that claim a role the hub can see they do not have: each request is refused with its
// line and changes nothing, while the real driver and the panel go on being served.
TEST_F(HubCoreTest, HostileClientsAreRefusedWithALineAndOthersServed) {
  std::vector<wxString> log;
  hub_.SetLog([&log](const wxString& line) { log.push_back(line); });
  Peer c;
  // A third peer, 103, is attached but registered for nothing.
  const HubCore::PeerId c_id = hub_.Attach(&c, 103);
  ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(a_id_, 12));
  ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(b_id_, 12));
  hub_.Subscribe(panel_id_, 12, 1, HubCore::kSlotCount);
  ASSERT_TRUE(hub_.Tally(a_id_, 12, 5, "real", 0));
  ASSERT_TRUE(hub_.DatabaseSetName(a_id_, 12, 0, 1, "Cam 1"));
  log.clear();

  const wxString notTxRx = "the connection is not the device's TxRx driver";
  const wxString notAnyTxRx = "the connection is not a TxRx driver";
  const wxString range = "drivers register for devices 1 to 999";
  struct Case {
    const char* name;
    std::function<bool()> request;
    wxString line;
  };
  // The lines show the internal device as device 1000. Tallies there are refused as well, so no
  // peer can publish that device's instance text.
  const std::vector<Case> cases = {
      {"panel tally", [&] { return hub_.Tally(panel_id_, 12, 5, "fake", 0); },
       "Refused tallies of device 12 from workstation 12: " + notTxRx},
      {"RxOnly tally",
       [&] {
         return hub_.TallyBatch(b_id_, 12, 0, {{5, "fake"}});
       },
       "Refused tallies of device 12 from workstation 102: " + notTxRx},
      {"tally on a device nobody drives", [&] { return hub_.Tally(panel_id_, 3011, 1, "1", 0); },
       "Refused tallies of device 3011 from workstation 12: " + notTxRx},
      {"instance text", [&] { return hub_.Tally(c_id, HubCore::kInternalDevice, 12, "103T", 0); },
       "Refused tallies of device 1000 from workstation 103: " + notTxRx},
      {"panel mode change", [&] { return hub_.SetDriverMode(panel_id_, 12, kDriverModeTxRx); },
       "Refused a mode change of device 12 from workstation 12: the connection is not a driver "
       "of the device"},
      {"mode change of another device",
       [&] { return hub_.SetDriverMode(a_id_, 13, kDriverModeTxRx); },
       "Refused a mode change of device 13 from workstation 101: the connection is not a driver "
       "of the device"},
      {"panel router switch", [&] { return hub_.RouterSwitch(panel_id_, "MAIN", 2, 1); },
       "Refused a switch on router 'MAIN' from workstation 12: " + notAnyTxRx},
      {"RxOnly router switch", [&] { return hub_.RouterSwitch(b_id_, "MAIN", 2, 1); },
       "Refused a switch on router 'MAIN' from workstation 102: " + notAnyTxRx},
      {"panel name", [&] { return hub_.DatabaseSetName(panel_id_, 12, 0, 1, "Fake"); },
       "Refused a name of device 12 from workstation 12: " + notTxRx},
      {"RxOnly name", [&] { return hub_.DatabaseSetName(b_id_, 12, 0, 1, "Fake"); },
       "Refused a name of device 12 from workstation 102: " + notTxRx},
      {"internal device name",
       [&] { return hub_.DatabaseSetName(c_id, HubCore::kInternalDevice, 0, 1, "Fake"); },
       "Refused a name of device 1000 from workstation 103: names are kept for devices 1 to 999"},
      {"internal device driver",
       [&] { return hub_.RegisterDevice(c_id, HubCore::kInternalDevice) == kRegisterOk; },
       "Refused a driver of device 1000 from workstation 103: " + range},
      {"device 0", [&] { return hub_.RegisterDevice(c_id, 0) == kRegisterOk; },
       "Refused a driver of device 0 from workstation 103: " + range},
      {"second device of one connection",
       [&] { return hub_.RegisterDevice(a_id_, 13) == kRegisterOk; },
       "Refused a driver of device 13 from workstation 101: the connection drives device 12 "
       "already"},
  };
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    log.clear();
    // Each refused request returns false and logs exactly its own line.
    EXPECT_FALSE(hostile.request());
    EXPECT_EQ(std::vector<wxString>{hostile.line}, log);
  }

  // Nothing changed hands, and the real driver and the panel are served as before.
  EXPECT_TRUE(hub_.IsTxRx(a_id_, 12));
  EXPECT_EQ("101T,102R", hub_.Read(HubCore::kInternalDevice, 12));
  EXPECT_EQ("", hub_.Read(HubCore::kInternalDevice, 13));
  EXPECT_EQ("real", hub_.Read(12, 5));
  EXPECT_EQ("Cam 1", hub_.DatabaseGetName(12, 0, 1));
  EXPECT_TRUE(panel_.Of(HubMessage::kRouteMade).empty());
  log.clear();
  // A new tally from the real TxRx still reaches the panel, a write still reaches the driver, and
  // a router switch still reaches the panel.
  EXPECT_TRUE(hub_.Tally(a_id_, 12, 5, "real 2", 0));
  EXPECT_EQ("real 2", panel_.Of(HubMessage::kSlotChanged).back().tallies.at(0).utf8);
  EXPECT_TRUE(hub_.Write(panel_id_, 12, 2, "OFFER:12"));
  EXPECT_EQ("OFFER:12", a_.Of(HubMessage::kSlotWritten).back().text);
  EXPECT_TRUE(hub_.RouterSwitch(a_id_, "MAIN", 2, 1));
  EXPECT_EQ(2u, panel_.Of(HubMessage::kRouteMade).back().source);
  EXPECT_TRUE(hub_.RouterPoll(panel_id_, "MAIN", 1, 1));  // the answer goes to the asker only
  EXPECT_EQ(1u, panel_.Of(HubMessage::kRouteMade).back().destination);
  // A device without a driver takes names from the instance that loads before it registers.
  EXPECT_TRUE(hub_.DatabaseSetName(panel_id_, 14, 0, 1, "Cam 14"));
  // The earlier refusals left c free to register for device 13, and none of these accepted calls
  // logs anything.
  EXPECT_EQ(kRegisterOk, hub_.RegisterDevice(c_id, 13));
  EXPECT_TRUE(log.empty());
}

// Subscriptions are a set per connection, bounded; a refusal leaves the others' served.
TEST_F(HubCoreTest, SubscriptionsAreABoundedSet) {
  std::vector<wxString> log;
  hub_.SetLog([&log](const wxString& line) { log.push_back(line); });
  hub_.RegisterDevice(a_id_, 12);
  // Repeating one subscription counts only once toward kMaxSubscriptions.
  for (size_t i = 0; i < 3 * HubCore::kMaxSubscriptions; ++i) {
    ASSERT_TRUE(hub_.Subscribe(panel_id_, 12, 1, 10));
  }
  // Single-slot subscriptions on device 13 for slots 2 up to the bound add kMaxSubscriptions minus
  // one. With the one already held, the total is exactly the bound.
  for (unsigned slot = 2; slot <= HubCore::kMaxSubscriptions; ++slot) {
    ASSERT_TRUE(hub_.Subscribe(panel_id_, 13, slot, slot));
  }
  EXPECT_TRUE(log.empty());
  // One more, on device 14, is refused with a line naming the limit, 1024.
  EXPECT_FALSE(hub_.Subscribe(panel_id_, 14, 1, 1));
  EXPECT_EQ(std::vector<wxString>{"Refused a subscription to device 14 from workstation 12: the "
                                  "connection holds 1024 subscriptions, the limit"},
            log);
  // Repeating a held subscription at the limit is still accepted, and another connection counts
  // only its own.
  EXPECT_TRUE(hub_.Subscribe(panel_id_, 12, 1, 10));  // held already
  EXPECT_TRUE(hub_.Subscribe(b_id_, 12, 1, 10));      // another connection has its own
  ASSERT_TRUE(hub_.Tally(a_id_, 12, 5, "x", 0));
  // Despite the repeats, the panel got the tally once.
  EXPECT_EQ(1u, panel_.Of(HubMessage::kSlotChanged).size());
  EXPECT_EQ(1u, b_.Of(HubMessage::kSlotChanged).size());
  // Dropping device 13's subscriptions frees room for device 14.
  hub_.Unsubscribe(panel_id_, 13);
  hub_.Unsubscribe(panel_id_, 4000000000u);  // nothing there, nothing kept
  EXPECT_TRUE(hub_.Subscribe(panel_id_, 14, 1, 1));
}

TEST_F(HubCoreTest, NamesOutsideTheBoundsAreRefusedWithALine) {
  std::vector<wxString> log;
  hub_.SetLog([&log](const wxString& line) { log.push_back(line); });
  hub_.RegisterDevice(a_id_, 12);
  const wxString longest(HubCore::kMaxNameLength, 'n');
  // The longest name at the highest index is accepted. One past either bound is refused below:
  // past 65535 and past 256, as the lines show.
  EXPECT_TRUE(hub_.DatabaseSetName(a_id_, 12, 0, HubCore::kMaxNameIndex, longest));
  const struct {
    const char* name;
    unsigned index;
    wxString text;
    const char* line;
  } cases[] = {
      {"index", HubCore::kMaxNameIndex + 1, "x",
       "Refused a name of device 12 from workstation 101: index 65536 is past 65535"},
      {"length", 1, longest + "n",
       "Refused a name of device 12 from workstation 101: 257 characters are past 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(hub_.DatabaseSetName(a_id_, 12, 0, c.index, c.text));
    EXPECT_EQ(std::vector<wxString>{c.line}, log);
    // A refused name stores nothing, so it does not count toward the table either.
    EXPECT_EQ("", hub_.DatabaseGetName(12, 0, c.index));
  }
  // The count: the table fills up to its bound (devices 12 to 15 each to theirs), then only
  // known entries change.
  log.clear();
  // Worked count: n runs from 1 to kMaxNames minus 1, and device is 12 plus n / kMaxDeviceNames.
  // So n 1 to 4095 name device 12 at index n, and each following 4096 fill 13, 14 and 15 at
  // indexes 0 to 4095. With the name at index 65535, device 12 also reaches 4096, and the table
  // holds 16384.
  for (unsigned n = 1; n < HubCore::kMaxNames; ++n) {
    const unsigned device = 12 + n / HubCore::kMaxDeviceNames;
    ASSERT_TRUE(hub_.DatabaseSetName(a_id_, device, 0, n % HubCore::kMaxDeviceNames, "n"));
  }
  // Index 0 of device 15 was set in the loop, so this rename is allowed at the bound.
  EXPECT_TRUE(hub_.DatabaseSetName(a_id_, 15, 0, 0, "n"));
  // A new entry, on device 16, is refused.
  EXPECT_FALSE(hub_.DatabaseSetName(a_id_, 16, 0, 1, "n"));
  EXPECT_EQ(std::vector<wxString>{"Refused a name of device 16 from workstation 101: the hub "
                                  "holds 16384 names, the limit"},
            log);
  EXPECT_TRUE(hub_.DatabaseSetName(a_id_, 12, 0, 1, "renamed"));
  EXPECT_EQ("renamed", hub_.DatabaseGetName(12, 0, 1));
}

// A connection that does not run as the station's driver user is a panel whatever workstation
// it claims: it may write studio commands, but not drive, name, or act as a master.
TEST_F(HubCoreTest, AnUnprovenConnectionIsOnlyAPanel) {
  std::vector<wxString> log;
  hub_.SetLog([&log](const wxString& line) { log.push_back(line); });
  Peer forger;
  // Attached with false, so workstation 50 is not proven.
  const HubCore::PeerId forger_id = hub_.Attach(&forger, 50, false);
  ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(a_id_, 12));
  const wxString unproven = "the connection is not proven to run as the station's driver user";
  const struct {
    const char* name;
    std::function<bool()> act;
    const char* line;  // "" when accepted
  } cases[] = {
      {"a driver", [&] { return hub_.RegisterDevice(forger_id, 13) == kRegisterOk; },
       "Refused a driver of device 13 from workstation 50: "},
      {"a master command", [&] { return hub_.Write(forger_id, 12, 1, "RELOAD"); },
       "Refused a command in slot 1 of device 12 from workstation 50: "},
      {"a crash command", [&] { return hub_.Write(forger_id, 12, 7, "CRASH:1"); },
       "Refused a command in slot 7 of device 12 from workstation 50: "},
      {"a name", [&] { return hub_.DatabaseSetName(forger_id, 14, 0, 1, "HACKED"); },
       "Refused a name of device 14 from workstation 50: "},
      {"a studio command", [&] { return hub_.Write(forger_id, 12, 2, "OFFER:21`13"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // An empty line marks a case that must be accepted.
    const bool refused = c.line[0] != '\0';
    EXPECT_EQ(!refused, c.act());
    EXPECT_EQ(
        refused ? std::vector<wxString>{wxString(c.line) + unproven} : std::vector<wxString>{},
        log);
  }
  // The driver heard the studio command only.
  const auto written = a_.Of(HubMessage::kSlotWritten);
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ(2u, written[0].slot);
  // The forger never registered, so device 12 still lists only 101.
  EXPECT_EQ("101T", hub_.Read(HubCore::kInternalDevice, 12));
  EXPECT_EQ("", hub_.DatabaseGetName(14, 0, 1));
}

// Names have a bound per device as well as in all: one device's names leave room for another's.
TEST_F(HubCoreTest, NamesAreBoundedPerDevice) {
  std::vector<wxString> log;
  hub_.SetLog([&log](const wxString& line) { log.push_back(line); });
  for (unsigned index = 0; index < HubCore::kMaxDeviceNames; ++index) {
    // The panel may name device 13, which has no driver, up to 4096 names.
    ASSERT_TRUE(hub_.DatabaseSetName(panel_id_, 13, 0, index, "n"));
  }
  EXPECT_FALSE(hub_.DatabaseSetName(panel_id_, 13, 0, HubCore::kMaxDeviceNames, "n"));
  EXPECT_EQ(std::vector<wxString>{"Refused a name of device 13 from workstation 12: the device "
                                  "has 4096 names, the limit"},
            log);
  EXPECT_TRUE(hub_.DatabaseSetName(panel_id_, 13, 0, 1, "renamed"));  // a known one changes
  EXPECT_TRUE(hub_.DatabaseSetName(panel_id_, 12, 0, 1, "another device's"));
}

// Liveness on a clock the test moves: the transport's check every kPingIntervalMs, and the
// drivers' answers to the pings it sends. Drivers are named by their place in `peers_`.
class HubLivenessTest : public testing::Test {
 protected:
  enum Answer { kAnswers, kSilent };

  // The clock reads now_, so only Run and direct changes move it. The first CheckDrivers call
  // starts the checks, so silence counts from here on.
  HubLivenessTest() {
    hub_.SetClock([this] { return now_; });
    hub_.SetLog([this](const wxString& line) { log_.push_back(line); });
    hub_.Subscribe(panel_id_, HubCore::kInternalDevice, 12, 12);
    Attach();
    hub_.CheckDrivers();
  }

  // Clears each driver's messages and attaches the three again as 101 to 103, with fresh ids.
  void Attach() {
    for (size_t i = 0; i < 3; ++i) {
      peers_[i].messages.clear();
      ids_[i] = hub_.Attach(&peers_[i], 101 + i);
    }
  }

  // Moves the clock by `ms` in steps of the check interval; after each check the drivers
  // answer, but those named silent.
  void Run(int64_t ms, const std::map<size_t, Answer>& answers) {
    // Each round advances one interval, checks, then lets every driver not named silent answer,
    // stamped with the current time. A length that is not a multiple of the interval rounds up to
    // a whole round.
    for (int64_t run = 0; run < ms; run += HubCore::kPingIntervalMs) {
      now_ += HubCore::kPingIntervalMs;
      hub_.CheckDrivers();
      for (size_t i = 0; i < 3; ++i) {
        const auto found = answers.find(i);
        if (found == answers.end() || found->second == kAnswers) hub_.Pong(ids_[i], now_);
      }
    }
  }

  // Every instance text the panel saw names at most one TxRx.
  void ExpectNeverTwoTxRx() {
    for (const auto& message : panel_.Of(HubMessage::kSlotChanged)) {
      if (message.device != HubCore::kInternalDevice) continue;
      const wxString text = TextOf(message.tallies.at(0));
      // One T per TxRx entry; two would mean two TxRx drivers at once.
      EXPECT_LE(text.Freq('T'), 1u) << text;
    }
  }

  int64_t now_ = 1000000;
  HubCore hub_;
  Peer peers_[3], panel_;
  HubCore::PeerId ids_[3] = {};
  HubCore::PeerId panel_id_ = hub_.Attach(&panel_, 12);
  std::vector<wxString> log_;
};

TEST_F(HubLivenessTest, ASilentTxRxIsReplacedOnlyByADriverThatAnswers) {
  // The silence in these lines is five check intervals, 1250 ms as the hub-stopped case shows,
  // counted from the answers of the first round.
  const wxString lost =
      "Device 12: the TxRx driver of workstation 101 has not answered for 1250 ms; workstation ";
  const struct {
    const char* name;
    size_t drivers;  // 101, 102, ... in order of registration: 101 is TxRx
    std::map<size_t, Answer> answers;
    bool hubStopped;  // the hub's own checks stop meanwhile
    wxString instances;
    std::vector<wxString> lines;
  } cases[] = {
      {"silent TxRx, answering RxOnly",
       2,
       {{0, kSilent}},
       false,
       "101R,102T",
       {lost + "102 is TxRx now"}},
      {"silent TxRx alone", 1, {{0, kSilent}}, false, "101T", {}},
      {"silent TxRx, silent RxOnly", 2, {{0, kSilent}, {1, kSilent}}, false, "101T,102R", {}},
      {"silent RxOnly", 2, {{1, kSilent}}, false, "101T,102R", {}},
      {"the longest-registered one that answers takes over",
       3,
       {{0, kSilent}, {1, kSilent}},
       false,
       "101R,102R,103T",
       {lost + "103 is TxRx now"}},
      {"the hub itself stopped",
       2,
       {},
       true,
       "101T,102R",
       {"The hub did not run for 1250 ms: no driver is judged by that silence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.drivers; ++i) ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(ids_[i], 12));
    // One round with every driver answering, so each starts from a recent answer.
    Run(HubCore::kPingIntervalMs, {});
    log_.clear();
    if (c.hubStopped) {
      // The clock jumps five intervals with a single check, so the hub itself has not run. It logs
      // that and judges no driver by it.
      now_ += 5 * HubCore::kPingIntervalMs;
      hub_.CheckDrivers();
    } else {
      Run(5 * HubCore::kPingIntervalMs, c.answers);
    }
    EXPECT_EQ(c.instances, hub_.Read(HubCore::kInternalDevice, 12));
    EXPECT_EQ(c.lines, log_);
    // With everyone answering again, whoever holds TxRx keeps it.
    Run(5 * HubCore::kPingIntervalMs, {});
    EXPECT_EQ(c.instances, hub_.Read(HubCore::kInternalDevice, 12));
    ExpectNeverTwoTxRx();
    // Fresh peers for the next case, since the registrations belong to the old ids.
    for (HubCore::PeerId id : ids_) hub_.Detach(id);
    Attach();
  }
}

// The whole return of a TxRx that hung: it hears RxOnly before any ping sent after the
// takeover, and may neither publish nor take TxRx back until it answers one of those.
TEST_F(HubLivenessTest, AReturningDriverHearsRxOnlyFirstAndWaitsUntilItAnswers) {
  Peer& stopped = peers_[0];
  const HubCore::PeerId a = ids_[0];
  const HubCore::PeerId b = ids_[1];
  ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(a, 12));
  ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(b, 12));
  hub_.Subscribe(panel_id_, 12, 1, 10);
  Run(HubCore::kPingIntervalMs, {});
  // An answer claiming a ping from the future counts as now, not as a minute of life.
  hub_.Pong(a, now_ + 60000);
  const int64_t lastHeard = now_;
  stopped.messages.clear();
  // Twelve silent intervals, 3000 ms after lastHeard, let b take over.
  Run(12 * HubCore::kPingIntervalMs, {{0, kSilent}});
  EXPECT_TRUE(hub_.IsTxRx(b, 12));

  // What queued up for the stopped one: pings, RxOnly, then only pings stamped after the
  // takeover.
  const auto& queued = stopped.messages;
  const auto demoted = std::find_if(queued.begin(), queued.end(), [](const HubMessage& m) {
    return m.kind == HubMessage::kModeChanged;
  });
  ASSERT_NE(queued.end(), demoted);
  EXPECT_EQ(kDriverModeRxOnly, demoted->mode);
  int64_t takeover = 0;
  for (auto it = queued.begin(); it != queued.end(); ++it) {
    ASSERT_TRUE(it == demoted || it->kind == HubMessage::kPing);
    // takeover ends as the stamp of the last ping before the demotion, and every later ping must
    // be stamped after it.
    if (it < demoted) takeover = it->stamp;
    if (it > demoted) {
      EXPECT_GT(it->stamp, takeover);
    }
  }
  // The takeover comes at most kDriverAnswerMs after the last answer.
  EXPECT_LE(takeover, lastHeard + HubCore::kDriverAnswerMs);

  const auto refusals = [&] {
    log_.clear();
    EXPECT_FALSE(hub_.Tally(a, 12, 1, "from the stopped one", 0));
    EXPECT_FALSE(hub_.SetDriverMode(a, 12, kDriverModeTxRx));
    return log_;
  };
  const wxString notTxRx =
      "Refused tallies of device 12 from workstation 101: the connection is not the device's "
      "TxRx driver";
  const wxString modeChange = "Refused a mode change of device 12 from workstation 101: ";
  // Back, before it has answered anything; then having answered only what came before the
  // takeover, which says nothing of now.
  EXPECT_EQ((std::vector<wxString>{notTxRx, modeChange + "the driver has not answered the hub "
                                                         "for 3000 ms"}),
            refusals());
  // Answering the pings before the takeover moves a's last answer to the newest of them, 1000 ms
  // after lastHeard. The line then says 2000 ms rather than 3000, yet the change is still refused.
  for (auto it = queued.begin(); it < demoted; ++it) hub_.Pong(a, it->stamp);
  EXPECT_EQ((std::vector<wxString>{notTxRx, modeChange + "the driver has not answered the hub "
                                                         "for 2000 ms"}),
            refusals());
  // The panel is subscribed to device 12's slots 1 to 10, yet saw no tally from the refused calls.
  for (const auto& message : panel_.Of(HubMessage::kSlotChanged)) {
    EXPECT_NE(12u, message.device) << "a tally reached the panel";
  }

  // Answering a ping sent since, it may take TxRx again.
  hub_.Pong(a, queued.back().stamp);
  EXPECT_TRUE(hub_.SetDriverMode(a, 12, kDriverModeTxRx));
  EXPECT_EQ("101T,102R", hub_.Read(HubCore::kInternalDevice, 12));
  EXPECT_TRUE(hub_.Tally(a, 12, 1, "fresh", 0));
  ExpectNeverTwoTxRx();
}

TEST_F(HubLivenessTest, ADriverThatLeavesHandsOverToOneThatAnswers) {
  for (HubCore::PeerId id : ids_) ASSERT_EQ(kRegisterOk, hub_.RegisterDevice(id, 12));
  // 102 stays silent while 101 and 103 answer. When 101 leaves, TxRx skips the silent 102 and goes
  // to 103.
  Run(5 * HubCore::kPingIntervalMs, {{1, kSilent}});
  hub_.Detach(ids_[0]);
  EXPECT_EQ("102R,103T", hub_.Read(HubCore::kInternalDevice, 12));
  // With nobody answering, the longest-registered one still carries the device.
  Run(5 * HubCore::kPingIntervalMs, {{1, kSilent}, {2, kSilent}});
  // With 103 gone, 102 is the only driver and carries the device though silent.
  hub_.Detach(ids_[2]);
  EXPECT_EQ("102T", hub_.Read(HubCore::kInternalDevice, 12));
  ExpectNeverTwoTxRx();
}

// Every change of a device's TxRx from one driver to another (or to none) is one line on the
// hub, saying why; a request that changes nothing says nothing.
TEST_F(HubLivenessTest, EveryChangeOfTxRxIsLoggedWithWhy) {
  const HubCore::PeerId a = ids_[0], b = ids_[1], c = ids_[2];
  const struct {
    const char* name;
    std::function<void()> act;
    std::vector<wxString> lines;
  } steps[] = {
      {"first driver", [&] { hub_.RegisterDevice(a, 12); }, {}},
      {"a standby", [&] { hub_.RegisterDevice(b, 12); }, {}},
      {"the TxRx asks again", [&] { hub_.SetDriverMode(a, 12, kDriverModeTxRx); }, {}},
      {"handed over on request",
       [&] { hub_.SetDriverMode(b, 12, kDriverModeTxRx); },
       {"Device 12: handed over from workstation 101 at the request of workstation 102; "
        "workstation 102 is TxRx now"}},
      {"given up",
       [&] { hub_.SetDriverMode(b, 12, kDriverModeRxOnly); },
       {"Device 12: workstation 102 gave TxRx up; workstation 101 is TxRx now"}},
      {"connection lost",
       [&] { hub_.Detach(a); },
       {"Device 12: the TxRx driver of workstation 101 is gone (its connection closed); "
        "workstation 102 is TxRx now"}},
      {"a standby leaves", [&] { hub_.RegisterDevice(c, 12), hub_.Detach(c); }, {}},
      {"the last one leaves",
       [&] { hub_.Detach(b); },
       {"Device 12: the TxRx driver of workstation 102 is gone (its connection closed); no "
        "driver is TxRx now"}},
  };
  // Each step clears the log and compares everything it wrote. The "a standby leaves" step
  // registers and detaches c in one comma expression, and neither call logs.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    log_.clear();
    step.act();
    EXPECT_EQ(step.lines, log_);
  }
}

// Until a transport runs the checks (an embedded hub without a listener) silence is no fault.
TEST_F(HubCoreTest, WithoutChecksEveryDriverCountsAsAnswering) {
  // A hub of its own, with a clock but no CheckDrivers call, so no checks run.
  HubCore hub;
  int64_t now = 0;
  hub.SetClock([&now] { return now; });
  Peer a, b;
  const HubCore::PeerId a_id = hub.Attach(&a, 101);
  const HubCore::PeerId b_id = hub.Attach(&b, 102);
  ASSERT_EQ(kRegisterOk, hub.RegisterDevice(a_id, 12));
  ASSERT_EQ(kRegisterOk, hub.RegisterDevice(b_id, 12));
  // Each learns its mode after a ping, so a client timing its pings starts fresh; the ping
  // counts the device's other drivers, whom the hub could make TxRx.
  ASSERT_EQ(2u, b.messages.size());
  EXPECT_EQ(HubMessage::kPing, b.messages[0].kind);
  // b's ping counts one other driver, a. a's first ping, sent before b registered, counts none.
  EXPECT_EQ(1u, b.messages[0].standbys);
  EXPECT_EQ(HubMessage::kModeChanged, b.messages[1].kind);
  ASSERT_EQ(HubMessage::kPing, a.messages.at(0).kind);
  EXPECT_EQ(0u, a.messages[0].standbys);
  // A minute with no answers still lets b take TxRx, and b's leaving hands it back to a.
  now += 60000;
  EXPECT_TRUE(hub.SetDriverMode(b_id, 12, kDriverModeTxRx));
  hub.Detach(b_id);
  EXPECT_TRUE(hub.IsTxRx(a_id, 12));
}

}  // namespace
