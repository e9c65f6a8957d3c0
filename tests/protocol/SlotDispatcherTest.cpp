/*
 * Feeds SlotDispatcher written slots, changed slots and poll or query ranges as wxNIEvent objects,
 * and records each handler call as a line of text; the fixture's fake client records the tallies
 * answered. The client's txrx flag decides whether the instance answers and publishes or only
 * mirrors the changes it hears. A takeover publishes what differs from the mirror. PollState
 * carries the region and crash values the answers read.
 */
#include "protocol/ProtocolTestFixture.h"
#include "protocol/SlotDispatcher.h"
#include "services/GXPClient.h"

namespace {

class SlotDispatcherTest : public ProtocolTestFixture {
 protected:
  // Device 1000 is watched for instance states: its slot equal to kDevice reaches the
  // instanceStates handler.
  static constexpr unsigned kInternal = 1000;

  void SetUp() override {
    ProtocolTestFixture::SetUp();
    SlotDispatcher::Handlers handlers;
    // record makes a handler that logs its name, text and workstation, e.g. "switch OFFER:101 11".
    const auto record = [this](const char* name) {
      return [this, name](const wxString& text, unsigned ws) {
        calls_.push_back(wxString::Format("%s %s %u", name, text, ws));
      };
    };
    handlers.masterCommand = record("master");
    handlers.switchCommand = record("switch");
    handlers.crashCommand = record("crash");
    handlers.compareResult = [this](const wxString& text) { calls_.push_back("compare " + text); };
    handlers.region = [this](unsigned slot, const wxString& text) {
      calls_.push_back(wxString::Format("region %u %s", slot, text));
    };
    handlers.afterSwitchCommand = [this] { calls_.push_back("after"); };
    handlers.instanceStates = [this](const wxString& text) {
      calls_.push_back("instances " + text);
    };
    handlers.switchMirrored = [this](unsigned n) {
      calls_.push_back(wxString::Format("rows %u", n));
    };
    dispatcher_ = std::make_unique<SlotDispatcher>(kDevice, kInternal, &client_, log_.get(),
                                                   &state_, handlers);
  }

  void Written(unsigned device, unsigned slot, const wxString& text, unsigned ws = 11) {
    dispatcher_->OnSlotWritten(wxNIEvent(wxEVT_NI_DEVICE, device, slot, text, ws));
  }
  void Changed(unsigned device, unsigned slot, const wxString& text) {
    dispatcher_->OnSlotChanged(wxNIEvent(wxEVT_NI_INFO, device, slot, text));
  }
  void Poll(bool poll, unsigned first, unsigned last, unsigned ws = 11) {
    wxNIEvent event(wxEVT_NI_DEVICE_POLL, kDevice, 0, wxString(), ws);
    event.SetRange(poll, first, last);
    dispatcher_->OnPoll(event);
  }

  PollState state_;
  std::vector<wxString> calls_;
  std::unique_ptr<SlotDispatcher> dispatcher_;
};

// Slot 1 goes to master commands, 2 to switch commands followed by the after handler, 3 to compare
// results, 7 to crash commands, and 4001 and 4094 to regions. The other slots tried, 4000 and 4095
// among them, and any other device call nothing.
TEST_F(SlotDispatcherTest, WrittenSlotsReachTheirHandlers) {
  Written(kDevice, 1, "RELOAD", 50);
  Written(kDevice, 2, "OFFER:101", 11);
  Written(kDevice, 3, "OK:101");
  Written(kDevice, 7, "ENABLE", 50);
  Written(kDevice, 4001, "ACK:x");
  Written(kDevice, 4094, "y");
  for (unsigned ignored : {4u, 5u, 6u, 16u, 1012u, 2001u, 4000u, 4095u, 4096u}) {
    Written(kDevice, ignored, "z");
  }
  Written(kDevice + 1, 2, "OFFER:101");
  EXPECT_EQ(
      (std::vector<wxString>{"master RELOAD 50", "switch OFFER:101 11", "after", "compare OK:101",
                             "crash ENABLE 50", "region 4001 ACK:x", "region 4094 y"}),
      calls_);
}

// Switch 101 is offered by 50 first, so its state slot 1012 answers 1 and its offered-by slot 1013
// answers 50. The current source answers -1 and empty source slots -2. Region 4001 answers only on
// 4011 and 4021 within 4000 to 4030, and 4097 and 4098 give no tally.
TEST_F(SlotDispatcherTest, PollAnswersEachSlotToThePoller) {
  state_.regions.push_back({4001, 2, "NORMAL"});
  manager_->Offer(101, 50, true);
  client_.Clear();
  TakeLines();
  Poll(true, 1, 10);
  Poll(true, 1010, 1019);
  Poll(true, 4000, 4030);
  Poll(true, 4095, 4098);
  std::vector<std::pair<unsigned, wxString>> expected;
  for (unsigned slot = 1; slot <= 7; ++slot) expected.emplace_back(slot, "");
  expected.insert(expected.end(), {{8, "0"}, {9, ""}, {10, ""}});
  expected.insert(expected.end(), {{1010, "-1"},
                                   {1011, "-2"},
                                   {1012, "1"},
                                   {1013, "50"},
                                   {1014, "0"},
                                   {1015, "-2"},
                                   {1016, ""},
                                   {1017, "0"},
                                   {1018, ""},
                                   {1019, ""}});
  expected.insert(expected.end(), {{4011, "NORMAL"}, {4021, "2"}, {4095, "0"}, {4096, ""}});
  EXPECT_EQ(expected, client_.Tallies());
  // Every answer goes to the polling workstation, and each poll logs one PollRequest line.
  for (const auto& call : client_.CallsNamed("SendInfoTally")) EXPECT_EQ(11u, call.workstation);
  EXPECT_EQ((std::vector<wxString>{"PollRequest 1 - 10", "PollRequest 1010 - 1019",
                                   "PollRequest 4000 - 4030", "PollRequest 4095 - 4098"}),
            TakeLines());
}

// A range may start at slot 0 and reach to the top of the numbers: slot 0 answers empty like
// the other fixed slots below 10, and nothing above the last slot is walked.
TEST_F(SlotDispatcherTest, PollAndQueryRangesAreCutToTheSlots) {
  struct Case {
    bool poll;
    unsigned first;
    unsigned last;
    std::vector<std::pair<unsigned, wxString>> answers;
  };
  // Answers end at slot 4096, so a range ending at 0xFFFFFFFF stops there and one starting at 4097
  // gives nothing. A poll sends each answer alone, while a query adds them to one transaction,
  // even for the full range.
  const Case cases[] = {
      {true, 0, 2, {{0, ""}, {1, ""}, {2, ""}}},
      {true, 0, 0, {{0, ""}}},
      {true, 4095, 0xFFFFFFFFu, {{4095, "0"}, {4096, ""}}},
      {true, 4097, 0xFFFFFFFFu, {}},
      {false, 4094, 0xFFFFFFFFu, {{4095, "0"}, {4096, ""}}},
      {false, 0, 1, {{0, ""}, {1, ""}}},
  };
  for (const Case& c : cases) {
    client_.Clear();
    Poll(c.poll, c.first, c.last);
    std::vector<std::pair<unsigned, wxString>> answers;
    for (const auto& call :
         client_.CallsNamed(c.poll ? "SendInfoTally" : "AddInfoTallyToTransaction")) {
      answers.emplace_back(call.slot, call.text);
    }
    EXPECT_EQ(c.answers, answers) << c.first << " - " << c.last;
  }
  // The whole range of a query: every slot from 0 to the last, once.
  client_.Clear();
  Poll(false, 0, 0xFFFFFFFFu);
  const auto added = client_.CallsNamed("AddInfoTallyToTransaction");
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(0u, added.front().slot);
  EXPECT_EQ(LastSlot, added.back().slot);
  EXPECT_EQ(1u, client_.CallsNamed("SendQueryTallyTransaction").size());
}

TEST_F(SlotDispatcherTest, CrashAnswersWhenEnabledWithNetworks) {
  // With crash enabled and a network set, slot 8 answers 1, slot 9 the local time to the minute,
  // and slot 4096 TO_RECALL with the UTC time and its seconds written as 00.
  state_.crashEnabled = true;
  state_.crashTime = wxDateTime(4, wxDateTime::Mar, 2011, 10, 22, 0);
  state_.crashNetworks = {1};
  Poll(true, 8, 9);
  Poll(true, 4096, 4096);
  const wxString recall = "TO_RECALL:" + state_.crashTime.ToUTC().Format("%Y-%m-%dT%H:%M:00");
  EXPECT_EQ((std::vector<std::pair<unsigned, wxString>>{
                {8, "1"}, {9, "2011-03-04 10:22"}, {4096, recall}}),
            client_.Tallies());
}

TEST_F(SlotDispatcherTest, QueryIsOneTransactionWithoutALogLine) {
  // A query from workstation 33 is one transaction carrying 33. Unlike a poll, it sends no single
  // tallies and logs no PollRequest line.
  Poll(false, 1, 4096, 33);
  EXPECT_EQ(1u, client_.CallsNamed("StartQueryTallyTransaction").size());
  EXPECT_EQ(1u, client_.CallsNamed("SendQueryTallyTransaction").size());
  const auto added = client_.CallsNamed("AddInfoTallyToTransaction");
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(1u, added.front().slot);
  EXPECT_EQ(4096u, added.back().slot);
  EXPECT_EQ(33u, added.front().workstation);
  EXPECT_TRUE(client_.Tallies().empty());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(SlotDispatcherTest, RxOnlyInstanceAnswersNothingAndMirrors) {
  // With txrx false, neither polls nor queries are answered, and the client receives no calls at
  // all.
  client_.txrx = false;
  Poll(true, 1, 10);
  Poll(false, 1, 4096);
  EXPECT_TRUE(client_.calls.empty());

  // Within switch 101's range, 1011 is the next source, 1012 the state, 1013 offered by, 1014
  // requested by and 1015 sustaining. State 3 reads as OfferedAndRequested. 1010 and 1016 are not
  // taken, so the current source stays -1 and the compare text empty.
  Changed(kDevice, 1012, "3");
  Changed(kDevice, 1013, "11");
  Changed(kDevice, 1014, "12");
  Changed(kDevice, 1011, "7");
  Changed(kDevice, 1015, "101");
  Changed(kDevice, 1010, "7");     // current source: the routers tell, not the mirror
  Changed(kDevice, 1016, "text");  // compare text is not mirrored
  const Switch* mirrored = manager_->FindSwitch(101);
  EXPECT_EQ(SwitchState::OfferedAndRequested, mirrored->GetState());
  EXPECT_EQ(11, mirrored->GetOfferedBy());
  EXPECT_EQ(12, mirrored->GetRequestedBy());
  EXPECT_EQ(7, mirrored->GetNextSource());
  EXPECT_EQ(101, mirrored->GetSustainingSource());
  EXPECT_EQ(-1, mirrored->GetCurrentSource());
  EXPECT_EQ("", mirrored->GetCompareText());

  // "-2" is none, never source 0; a text that is not a number changes nothing.
  Changed(kDevice, 1011, "-2");
  EXPECT_EQ(-2, mirrored->GetNextSource());
  Changed(kDevice, 1011, "7x");
  EXPECT_EQ(-2, mirrored->GetNextSource());
  EXPECT_TRUE(client_.Tallies().empty());
  // The last handler call is switchMirrored for switch 101, and nothing is published back.
  EXPECT_EQ(wxString("rows 101"), calls_.back());

  // Slot kDevice + 1 of device 1000 does not reach instanceStates, so the last call still carries
  // kDevice's text.
  Changed(kInternal, kDevice, "101T,102R");
  Changed(kInternal, kDevice + 1, "103T");
  EXPECT_EQ(wxString("instances 101T,102R"), calls_.back());
}

// A TxRx instance ignores a changed state slot, so switch 101 stays Normal.
TEST_F(SlotDispatcherTest, TxRxInstanceDoesNotMirror) {
  Changed(kDevice, 1012, "3");
  EXPECT_EQ(SwitchState::Normal, manager_->FindSwitch(101)->GetState());
}

// Regression: an OFFER that reached the standby while the active instance was stopped changed
// its model, but when it took over nobody heard of it.
TEST_F(SlotDispatcherTest, TakingOverPublishesWhatChangedWhileStandingByInOneBatch) {
  // Reading switch 101's slots through Answer and feeding them back as changes fills the mirror
  // with the values the hub holds. After the offers, PublishTakeover sends, in one query
  // transaction with workstation 0, only the mirrored slots whose values changed, 1012 and 1013.
  // Switch 102 was never mirrored, so its slots are left out and the count is 2.
  client_.txrx = false;
  // The active instance's state as the standby's query read it: switch 101's slots only.
  wxString text;
  for (unsigned slot = 1010; slot <= 1019; ++slot) {
    ASSERT_TRUE(dispatcher_->Answer(slot, &text));
    Changed(kDevice, slot, text);
  }
  manager_->Offer(101, 50, true);  // applied while standing by: 1012 and 1013 change
  manager_->Offer(102, 50, true);  // never seen mirrored: what the hub holds is unknown
  client_.Clear();
  client_.txrx = true;
  EXPECT_EQ(2u, dispatcher_->PublishTakeover());
  std::vector<wxString> calls;
  for (const auto& call : client_.calls) {
    calls.push_back(wxString::Format("%s %u %u %s %u", call.name, call.device, call.slot, call.text,
                                     call.workstation));
  }
  EXPECT_EQ((std::vector<wxString>{
                "StartQueryTallyTransaction 12 0  0", "AddInfoTallyToTransaction 12 1012 1 0",
                "AddInfoTallyToTransaction 12 1013 50 0", "SendQueryTallyTransaction 12 0  0"}),
            calls);
  // Once: as TxRx it mirrors nothing, so a later takeover has nothing to say.
  client_.Clear();
  EXPECT_EQ(0u, dispatcher_->PublishTakeover());
  EXPECT_TRUE(client_.CallsNamed("AddInfoTallyToTransaction").empty());
}

TEST_F(SlotDispatcherTest, StateFileValuesTakeOnlySettings) {
  // Applied with false, the state slot 1012 is ignored and switch 101's sustaining source 7 is
  // taken. 999 for switch 102 is refused because no such source exists. 2003 is stored as given,
  // and 3011 is stored expanded as "1,2".
  dispatcher_->ApplySlotValue(1012, "3", false);
  dispatcher_->ApplySlotValue(1015, "7", false);
  dispatcher_->ApplySlotValue(1025, "999", false);  // no such source
  dispatcher_->ApplySlotValue(2003, "7:x", false);
  dispatcher_->ApplySlotValue(3011, "1-2", false);
  EXPECT_EQ(SwitchState::Normal, manager_->FindSwitch(101)->GetState());
  EXPECT_EQ(7, manager_->FindSwitch(101)->GetSustainingSource());
  EXPECT_EQ(-2, manager_->FindSwitch(102)->GetSustainingSource());
  EXPECT_EQ("7:x", manager_->GetSlotValue(2003));
  EXPECT_EQ("1,2", manager_->GetSlotValue(3011));
}

}  // namespace

// The driver's status slots: polls are answered and a standby's mirrored tallies are passed on
// through the status handlers; a state file's records of them change nothing.
TEST(SlotDispatcherStatusTest, StatusSlotsGoToTheStatusHandlers) {
  // With a null client and log, only the status handlers are used. The two status slot bounds are
  // answered by statusAnswer, and the slot past them answers empty. Only the value applied with
  // true reaches statusMirrored, recorded under slot 2201 as CommandsRefusedSlot.
  std::vector<wxString> mirrored;
  SlotDispatcher::Handlers handlers;
  handlers.statusAnswer = [](unsigned slot, wxString* text) {
    *text = wxString::Format("answer %u", slot);
    return true;
  };
  handlers.statusMirrored = [&mirrored](unsigned slot, const wxString& text) {
    mirrored.push_back(wxString::Format("%u %s", slot, text));
  };
  PollState state;
  SlotDispatcher dispatcher(12, 1000, nullptr, nullptr, &state, handlers);
  wxString text;
  for (unsigned slot : {unsigned{CommandsRefusedSlot}, unsigned{LastRouterStatusSlot}}) {
    ASSERT_TRUE(dispatcher.Answer(slot, &text));
    EXPECT_EQ(wxString::Format("answer %u", slot), text);
  }
  ASSERT_TRUE(dispatcher.Answer(LastRouterStatusSlot + 1, &text));
  EXPECT_EQ("", text);  // past the status slots: no network's PIN, no workstation
  dispatcher.ApplySlotValue(CommandsRefusedSlot, "4", true);
  dispatcher.ApplySlotValue(CommandsRefusedSlot, "5", false);
  EXPECT_EQ((std::vector<wxString>{"2201 4"}), mirrored);
}
