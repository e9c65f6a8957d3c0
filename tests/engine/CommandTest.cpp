/*
 * Drives NetworkManager's handover commands through tables and checks what each one does: the log
 * lines it writes, the state its switch ends in, and whether it publishes. Every row prepares one
 * switch with Mirror, as another instance would have published it, and runs one command on the
 * fixture's manager_. It then reads the results through the fixture's Take functions and puts the
 * switch back to Normal before the next row. A second table fixes the exact order of the tallies
 * each made change sends, and shows that views hear of the change once, after the command returns.
 * The last tests cover publishing switched off, the slot range, and when a handover counts as
 * pending.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/EngineTestFixture.h"

namespace {

using Command = std::function<void(NetworkManager*)>;

// Every test starts with switch 5 on source 4, and the tallies and changes those routes caused are
// already taken, so what a test reads is its own.
class CommandTest : public EngineTestFixture {
 protected:
  void SetUp() override {
    EngineTestFixture::SetUp();
    // Switch 5 carries source 4, which workstation 11 brings to it.
    for (const char* router : {"MAIN", "RESERVE"}) {
      RouteMade(router, 1, 5);
      RouteMade(router, 2, 6);
    }
    ASSERT_EQ(manager_->FindSwitch(5)->GetCurrentSource(), 4);
    TakeTallies();
    TakeChanges();
  }
};

// Who may issue which command in which state. The switch is prepared as another instance
// would have published it; a refusal is its one line and nothing else.
struct CommandRow {
  // Shown through SCOPED_TRACE, so a failure names its row.
  const char* name;
  // The command may name a different number, such as 123 for a switch that does not exist or -5,
  // while the prepare, state and reset steps always use this switch.
  unsigned number;  // the switch prepared and looked at
  SwitchState state;
  // Workstation recorded as offering when the switch is prepared; 0 means none.
  int offeredBy;
  // Workstation recorded as requesting when the switch is prepared; 0 means none.
  int requestedBy;
  // Source waiting to be switched in when prepared; kNone means none.
  int next;
  // Given to the switch with SetSustainingSource before the command; kNone means none.
  int sustaining;
  Command command;
  // Every line the command writes, in order. An empty list means it must write none.
  std::vector<wxString> lines;
  // The state the switch must be in after the command, whether it was made or refused.
  SwitchState after;
};

// One- or two-letter state names keep each row field on its own short line.
constexpr SwitchState N = SwitchState::Normal;
constexpr SwitchState O = SwitchState::Offered;
constexpr SwitchState R = SwitchState::Requested;
constexpr SwitchState OR = SwitchState::OfferedAndRequested;
constexpr SwitchState Rel = SwitchState::Released;
constexpr SwitchState A = SwitchState::Accepted;
// The "no source" value, used for next and sustaining.
constexpr int kNone = kSourceNone;

// In these rows, the number in "status is incorrect [n]" matches the prepared state: 0 Normal, 1
// Offered, 2 Requested, 3 OfferedAndRequested, 4 Released. So offering an Offered switch gives
// [1], and accepting before the release gives [3]. A negative switch number cancels for Offer,
// Request and Connect. The Release, Cancel and Sustain rows with -5 behave as the plain command:
// Sustain(-5, 50) sustains and ends Requested.
const CommandRow kCommands[] = {
    // Offer.
    {"offer by the workstation whose source is on air",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 11, false); },
     {"QTR:  Switch 005 OFFERED by workstation 011"},
     O},
    {"offer of a requested switch",
     5,
     R,
     0,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 11, false); },
     {"QTR:  Switch 005 OFFERED by workstation 011"},
     OR},
    {"offer of an offered switch",
     5,
     O,
     11,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 11, false); },
     {"QTR-ERROR:  Unable to OFFER switch 005 as status is incorrect [1]. Workstation 011"},
     O},
    {"offer by a workstation whose source is not on air",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 12, false); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 005 but is not allowed"},
     N},
    {"the same offer from a master workstation",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 12, true); },
     {"QTR:  Switch 005 OFFERED by workstation 012"},
     O},
    {"offer by anyone while the sustaining source is on air",
     5,
     N,
     0,
     0,
     kNone,
     4,
     [](NetworkManager* m) { m->Offer(5, 13, false); },
     {"QTR:  Switch 005 OFFERED by workstation 013"},
     O},
    {"offer while the source is undetermined",
     6,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(6, 11, false); },
     {"QTR-ERROR:  Workstation 011 attempted to OFFER switch 006 but is not allowed"},
     N},
    {"offer by anyone while the source is 0",
     8,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(8, 12, false); },
     {"QTR:  Switch 008 OFFERED by workstation 012"},
     O},
    {"offer on a read-only network",
     9,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(9, 50, true); },
     {"QTR-ERROR:  Unable to OFFER switch 009 as status is incorrect [0]. Workstation 050"},
     N},
    {"offer of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(123, 11, false); },
     {"QTR-ERROR:  Workstation 011 attempted to OFFER switch 123 but switch not found"},
     N},
    {"cancel of an offer",
     5,
     OR,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Offer(-5, 11, false); },
     {"QTR:  Switch 005 OFFER CANCELLED by workstation 011"},
     R},
    {"cancel of another workstation's offer",
     5,
     O,
     11,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(-5, 50, true); },
     {"QTR-ERROR:  Unable to CANCEL OFFER switch 005 as status is incorrect [1]. Workstation "
      "050"},
     O},
    {"cancel of an offer needs the right to offer",
     5,
     O,
     12,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Offer(-5, 12, false); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 005 but is not allowed"},
     O},

    // Request.
    {"request",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {"QTR:  Switch 005 REQUESTED by workstation 012"},
     R},
    {"request of an offered switch",
     5,
     O,
     11,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {"QTR:  Switch 005 REQUESTED by workstation 012"},
     OR},
    {"request again by the same workstation",
     5,
     R,
     0,
     12,
     9,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {"QTR:  Switch 005 REQUESTED by workstation 012"},
     R},
    {"request by a second workstation",
     5,
     R,
     0,
     11,
     4,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {"QTR-ERROR:  Unable to REQUEST switch 005 as status is incorrect [2]. Workstation 012"},
     R},
    {"request of a released switch",
     5,
     Rel,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {"QTR-ERROR:  Unable to REQUEST switch 005 as status is incorrect [4]. Workstation 012"},
     Rel},
    {"request by a workstation that is not configured",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(5, 99); },
     {"QTR-ERROR:  Workstation 099 attempted to OFFER switch 005 but switch or workstation not "
      "found"},
     N},
    {"request of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(123, 12); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 123 but switch or workstation not "
      "found"},
     N},
    {"request by a workstation without sources for the platform type",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(5, 14); },
     {"QTR-ERROR:  Workstation 014 attempted to REQUEST switch 005 but no source does not match "
      "platform type 'Transmitter'"},
     N},
    {"request by a workstation without a source for the switch",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Request(5, 13); },
     {},
     N},
    {"cancel of a request",
     5,
     OR,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Request(-5, 12); },
     {"QTR:  Switch 005 REQUEST CANCELLED by workstation 012"},
     O},
    {"cancel of another workstation's request",
     5,
     R,
     0,
     11,
     4,
     kNone,
     [](NetworkManager* m) { m->Request(-5, 12); },
     {"QTR-ERROR:  Unable to CANCEL REQUEST switch 005 as status is incorrect [2]. Workstation "
      "012"},
     R},

    // Release.
    {"release by the offering workstation",
     5,
     OR,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Release(5, 11); },
     {"QTR:  Switch 005 RELEASED by workstation 011"},
     Rel},
    {"release by a workstation that did not offer",
     5,
     OR,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Release(5, 12); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 005 but switch or workstation not "
      "found"},
     OR},
    {"release before any request",
     5,
     O,
     11,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Release(-5, 11); },
     {"QTR-ERROR:  Unable to RELEASE switch 005 as status is incorrect [1]. Workstation 011"},
     O},

    // Accept.
    {"accept by the offering workstation",
     5,
     Rel,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Accept(5, 11); },
     {"QTR-ERROR:  Workstation 011 attempted to ACCEPT switch 005 but not did not REQUEST "
      "switch"},
     Rel},
    {"accept before the release",
     5,
     OR,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Accept(5, 12); },
     {"QTR-ERROR:  Unable to ACCEPT switch 005 as status is incorrect [3]. Workstation 012"},
     OR},
    {"accept of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Accept(123, 12); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 123 but switch not found"},
     N},

    // Cancel.
    {"cancel by a workstation that is no party",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Cancel(5, 9, false); },
     {"QTR-ERROR:  Workstation 009 attempted to CANCEL switch 005 but is not allowed"},
     N},
    {"cancel of a Normal switch by a master workstation",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Cancel(5, 50, true); },
     {},
     N},
    {"cancel by the requesting workstation",
     5,
     R,
     0,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Cancel(-5, 12, false); },
     {},
     N},
    {"cancel by the offering workstation",
     5,
     Rel,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Cancel(5, 11, false); },
     {},
     N},
    {"cancel of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Cancel(123, 11, true); },
     {"QTR-ERROR:  Workstation 011 attempted to CANCEL switch 123 but switch not found"},
     N},

    // Connect.
    {"connect",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Connect(5, 9, 50); },
     {"QTR:  Switch=5, Next=9", "QTR:  CONNECT source 009 to Switch 005"},
     R},
    {"connect of a source of another switch type",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Connect(5, 21, 50); },
     {"QTR:  Switch=5, Next=21",
      "QTR-ERROR:  Attempt to CONNECT source 021 to switch 005 but different types"},
     N},
    {"connect of a source that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Connect(5, 0, 50); },
     {"QTR:  Switch=5, Next=0",
      "QTR-ERROR:  Attempt to CONNECT source 000 to switch 005 but not found"},
     N},
    {"connect of a released switch",
     5,
     Rel,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Connect(5, 9, 50); },
     {"QTR:  Switch=5, Next=9",
      "QTR-ERROR:  Attempt to CONNECT source 009 to switch 005 but not in correct state"},
     Rel},
    {"cancel of a connect",
     5,
     R,
     0,
     50,
     9,
     kNone,
     [](NetworkManager* m) { m->Connect(-5, 9, 50); },
     {"QTR:  Switch=5, Next=9", "QTR:  Switch 005 CONNECT CANCELLED by workstation 050"},
     N},
    {"cancel of a connect by a workstation that did not connect",
     5,
     R,
     0,
     50,
     9,
     kNone,
     [](NetworkManager* m) { m->Connect(-5, 9, 12); },
     {"QTR:  Switch=5, Next=9",
      "QTR-ERROR:  Unable to CANCEL CONNECT switch 005 as status is incorrect [2]. Workstation "
      "012"},
     R},

    // Sustain.
    {"sustain without a sustaining source",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Sustain(5, 50); },
     {"QTR-ERROR:  Workstation 050 attempted to SUSTAIN switch 005 but switch has not sustaining "
      "source"},
     N},
    {"sustain",
     5,
     N,
     0,
     0,
     kNone,
     9,
     [](NetworkManager* m) { m->Sustain(-5, 50); },
     {"QTR:  Switch 005 SUSTAIN by workstation 050"},
     R},
    {"sustain of a released switch",
     5,
     Rel,
     11,
     12,
     5,
     9,
     [](NetworkManager* m) { m->Sustain(5, 50); },
     {"QTR-ERROR:  Unable to SUSTAIN switch 005 as status is incorrect [4]. Workstation 050"},
     Rel},
    {"sustain of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Sustain(123, 50); },
     {"QTR-ERROR:  Workstation 050 attempted to SUSTAIN switch 123 but switch not found"},
     N},

    // Snatchback; the window is entered only by an acceptance or a crash on this instance.
    {"snatchback by a workstation that is no party",
     5,
     A,
     11,
     12,
     4,
     kNone,
     [](NetworkManager* m) { m->Snatchback(5, 9); },
     {"QTR-ERROR:  Workstation 009 attempted to SNATCHBACK switch 005 but is not in control of "
      "switch"},
     A},
    {"snatchback by a party outside the window",
     5,
     A,
     11,
     12,
     4,
     kNone,
     [](NetworkManager* m) { m->Snatchback(5, 12); },
     {"QTR-ERROR:  Workstation 012 attempted to SNATCHBACK switch 005 but is not in control of "
      "switch"},
     A},
    {"snatchback of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Snatchback(123, 12); },
     {"QTR-ERROR:  Workstation 012 attempted to OFFER switch 123 but switch not found"},
     N},

    // Crash.
    {"crash of a switch without a crash source",
     6,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Crash(6, 50); },
     {"QTR:  Crash Switch=6",
      "QTR-ERROR:  Attempt to CRASH switch 006 but different types or source not found"},
     N},
    {"crash on a read-only network",
     9,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Crash(9, 50); },
     {"QTR:  Crash Switch=9", "QTR-ERROR:  Failed to CRASH source 020 to Switch 009"},
     N},
    {"crash of a switch that does not exist",
     5,
     N,
     0,
     0,
     kNone,
     kNone,
     [](NetworkManager* m) { m->Crash(123, 50); },
     {"QTR:  Crash Switch=123", "QTR-ERROR:  Attempt to CRASH switch 123 but not found"},
     N},
    {"crash of a released switch",
     5,
     Rel,
     11,
     12,
     5,
     kNone,
     [](NetworkManager* m) { m->Crash(5, 50); },
     {"QTR:  Crash Switch=5", "QTR:  CRASH source 020 to Switch 005"},
     A},
};

// One pass per row: prepare, run, compare lines and state, check publishing against whether the
// command was made, then reset.
TEST_F(CommandTest, EachCommandIsMadeOrRefusedByWhoIssuesItAndTheState) {
  for (const CommandRow& row : kCommands) {
    SCOPED_TRACE(row.name);
    // The sustaining source is set on every row, including to kNone, so one row's value never
    // carries into the next.
    Mirror(row.number, row.state, row.offeredBy, row.requestedBy, row.next);
    manager_->FindSwitch(row.number)->SetSustainingSource(row.sustaining);

    row.command(manager_);
    // The whole list is compared, order included, so an extra or missing line fails the row.
    const std::vector<wxString> lines = TakeLines();
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(manager_->FindSwitch(row.number)->GetState(), row.after);
    // Cancels are made without a line; a silent drop changes nothing.
    const bool made =
        lines.empty() ? row.after != row.state : !lines.back().StartsWith("QTR-ERROR");
    // A made command must both send tallies and tell the views.
    if (made) {
      EXPECT_FALSE(TakeTallies().empty());
      EXPECT_FALSE(TakeChanges().empty());
    } else {
      // A refusal, or a command with nothing to do, sends and tells nothing.
      EXPECT_EQ(TakeTallies(), Tallies());
      EXPECT_TRUE(TakeChanges().empty());
    }
    // Back to where every row starts.
    manager_->CancelSwitch(manager_->FindSwitch(row.number));
    Mirror(row.number, N, 0, 0, kNone);
    TakeTallies();
    TakeRouteRequests();
  }
}

// The tallies of each change that is made, in order, and the event the views get.
struct TallyRow {
  const char* name;
  // Prepared state; this table always works on switch 5.
  SwitchState state;
  int offeredBy;
  int requestedBy;
  // Source waiting to be switched in when prepared; kNone means none.
  int next;
  // One made command whose output the row pins.
  Command command;
  // Slot and value pairs, in the exact order they must be sent.
  EngineTestFixture::Tallies tallies;
  long notified;  // value of the routing-changed event for slot 52
};

// Slot 52 carries the new state in every row, numbered as in the error messages: offer N to O
// sends "1", request O to OR sends "3", release sends "4", and cancel sends "0". Requests,
// connects and sustains also send a "CHECK:5:" tally with two values on slot 4, and cancelling
// them sends "STOP:5:". For connect and sustain the second value is 0, per the comment on the
// connect row.
const TallyRow kTallies[] = {
    {"offer",
     N,
     0,
     0,
     kNone,
     [](NetworkManager* m) { m->Offer(5, 11, false); },
     {{52, "1"}, {53, "11"}},
     0},
    {"cancel of an offer",
     OR,
     11,
     12,
     5,
     [](NetworkManager* m) { m->Offer(-5, 11, false); },
     {{52, "2"}, {53, "0"}},
     0},
    {"request",
     O,
     11,
     0,
     kNone,
     [](NetworkManager* m) { m->Request(5, 12); },
     {{52, "3"}, {51, "5"}, {54, "12"}, {4, "CHECK:5:101,102"}},
     0},
    {"cancel of a request",
     OR,
     11,
     12,
     5,
     [](NetworkManager* m) { m->Request(-5, 12); },
     {{52, "1"}, {51, "-2"}, {54, "0"}, {4, "STOP:5:"}},
     0},
    {"release", OR, 11, 12, 5, [](NetworkManager* m) { m->Release(5, 11); }, {{52, "4"}}, 0},
    {"cancel",
     Rel,
     11,
     12,
     5,
     [](NetworkManager* m) { m->Cancel(5, 11, false); },
     {{52, "0"}, {53, "0"}, {51, "-2"}, {54, "0"}, {56, ""}, {4, "STOP:5:"}},
     4},
    // Source 9 has no monitoring point: it compares as 0.
    {"connect",
     N,
     0,
     0,
     kNone,
     [](NetworkManager* m) { m->Connect(5, 9, 50); },
     {{52, "2"}, {51, "9"}, {54, "50"}, {4, "CHECK:5:101,0"}},
     0},
    {"cancel of a connect",
     R,
     0,
     50,
     9,
     [](NetworkManager* m) { m->Connect(-5, 9, 50); },
     {{52, "0"}, {51, "-2"}, {54, "0"}, {4, "STOP:5:"}},
     0},
    {"sustain",
     O,
     11,
     0,
     kNone,
     [](NetworkManager* m) { m->Sustain(5, 50); },
     {{52, "3"}, {51, "9"}, {54, "50"}, {4, "CHECK:5:101,0"}},
     0},
};

TEST_F(CommandTest, ChangesPublishTheirFieldsInOrderAndTellTheViewsAfterwards) {
  // Set once before the loop. The sustain row needs a sustaining source to succeed, and its
  // tallies show source 9 on slot 51.
  manager_->FindSwitch(5)->SetSustainingSource(9);
  for (const TallyRow& row : kTallies) {
    SCOPED_TRACE(row.name);
    Mirror(5, row.state, row.offeredBy, row.requestedBy, row.next);
    // Each row starts from the same compare text, so the cancel row's tallies, which include an
    // empty slot 56, do not depend on earlier rows.
    manager_->SetCompareText(5, "OK");
    // Takes the tallies caused by Mirror and SetCompareText, leaving only the command's own.
    TakeTallies();

    row.command(manager_);
    // Queued: no view has seen anything while the command ran.
    EXPECT_TRUE(recorder_.changes.empty());
    EXPECT_EQ(TakeTallies(), row.tallies);
    // Exactly one event per command, for North slot 52, whatever the number of tallies sent.
    EXPECT_EQ(TakeChanges(), (std::vector<RoutingRecorder::Change>{{"North", 52, row.notified}}));
    // Lines are checked by the first table; here they are only cleared for the next row.
    TakeLines();
  }
}

// The "request" row on switch 5 ends with a slot-4 CHECK tally. Here the same kind of state, next
// and requester tallies go out on slots 62, 61 and 64, with no CHECK after them.
TEST_F(CommandTest, NoCheckWithoutBothSourcesInTheSourceList) {
  // Switch 6 has not been reported: its current source is undetermined.
  manager_->Request(6, 12);
  EXPECT_EQ(TakeTallies(), (Tallies{{62, "2"}, {61, "5"}, {64, "12"}}));
}

TEST_F(CommandTest, NothingIsPublishedUntilEnabled) {
  // Re-initialised with false as the second argument; per this test, the manager then publishes
  // nothing.
  manager_->Init(kDevice, false);
  manager_->Offer(5, 11, false);
  manager_->Request(5, 12);
  manager_->Cancel(5, 12, false);
  manager_->SendTally(52, "1");
  EXPECT_EQ(TakeTallies(), Tallies());
  // Two lines, one for the offer and one for the request. The cancel is made without a line, as in
  // the kCommands cancel rows, and leaves the switch Normal.
  EXPECT_EQ(TakeLines().size(), 2u) << "the commands still run";
  EXPECT_EQ(manager_->FindSwitch(5)->GetState(), SwitchState::Normal);
}

TEST_F(CommandTest, TalliesOutsideTheSlotRangeAreDropped) {
  // Only 1 to 4096 are kept: 0 and 4097 are dropped, while both ends of the range go out.
  for (unsigned slot : {0u, 1u, 4096u, 4097u}) manager_->SendTally(slot, "x");
  EXPECT_EQ(TakeTallies(), (Tallies{{1, "x"}, {4096, "x"}}));
}

TEST_F(CommandTest, HandoverPendingWhileAnyoneOffersOrRequests) {
  EXPECT_FALSE(manager_->IsHandoverPending());
  // A master offer of switch 6 goes through here, though the kCommands row refuses workstation
  // 11's non-master offer of switch 6.
  manager_->Offer(6, 50, true);
  EXPECT_TRUE(manager_->IsHandoverPending());
  // The master's cancel returns switch 6 to Normal, so nothing is pending any more.
  manager_->Cancel(6, 50, true);
  EXPECT_FALSE(manager_->IsHandoverPending());
  // A request on switch 8 makes a handover pending again; the test ends with it still pending.
  manager_->Request(8, 11);
  EXPECT_TRUE(manager_->IsHandoverPending());
}

}  // namespace
