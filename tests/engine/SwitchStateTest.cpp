/*
 * Drives the Switch state machine on its own, with no manager. A switch is set to each of the
 * seven states with the same next source, parties and compare text, a change or cancel is applied,
 * and all five fields are compared with a table. Each row gives, for each starting state, the
 * digit of the state it leads to, or '-' where the call must return false and leave every field as
 * it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Switch.h"

namespace {

// Every switch starts from the same fields; only its state differs.
constexpr int kNext = 4;
// The values are distinct, so a field written into the wrong place shows up in the comparison.
constexpr int kOfferedBy = 7;
constexpr int kRequestedBy = 8;
constexpr int kSource = 30;
const char* const kCompare = "OK";

struct Fields {
  SwitchState state;
  int next;
  int offeredBy;
  int requestedBy;
  wxString compare;
};

Fields Read(const Switch& s) {
  return {s.GetState(), s.GetNextSource(), s.GetOfferedBy(), s.GetRequestedBy(),
          s.GetCompareText()};
}

void ExpectFields(const Fields& actual, const Fields& expected, const std::string& trace) {
  EXPECT_EQ(actual.state, expected.state) << trace;
  EXPECT_EQ(actual.next, expected.next) << trace;
  EXPECT_EQ(actual.offeredBy, expected.offeredBy) << trace;
  EXPECT_EQ(actual.requestedBy, expected.requestedBy) << trace;
  EXPECT_EQ(actual.compare, expected.compare) << trace;
}

// Built with a null first argument. The state number is cast straight to SwitchState, so 0 to 6
// cover every state the tables index.
std::unique_ptr<Switch> MakeSwitch(int state, bool readOnly) {
  auto s = std::make_unique<Switch>(nullptr, "Main", "Stereo", 5, 0, 0);
  s->SetReadOnly(readOnly);
  s->SetState(static_cast<SwitchState>(state));
  s->SetNextSource(kNext);
  s->SetOfferedBy(kOfferedBy);
  s->SetRequestedBy(kRequestedBy);
  s->SetCompareText(kCompare);
  return s;
}

// What a change that is made does to the fields, by kind.
enum class Effect { kNone, kReset, kOffer, kRequest, kCrash };

// One row per (kind, workstation): the state each of the seven states leads to, by state
// number, "-" where the change is refused.
struct ChangeRow {
  // Cast to StateChange; kinds 0 to 8 cover every kind the read-only test tries.
  int kind;
  int workstation;
  const char* to;  // indexed by the state before
  Effect effect;
};

// Example: kind 1 by workstation 9 reads 1-3----. From state 0 it gives 1 and from 2 it gives 3,
// each time setting offeredBy to 9; from any other state it is refused. Kinds 3 and 8 are refused
// from every state, kind 0 leads everywhere to 0, and kind 7 leads everywhere to 5.
const ChangeRow kChanges[] = {
    {0, 9, "0000000", Effect::kReset},
    {1, 9, "1-3----", Effect::kOffer},
    {2, 9, "23-----", Effect::kRequest},
    // The workstation that requested may request again: only the source is replaced.
    {2, kRequestedBy, "232----", Effect::kRequest},
    {3, 9, "-------", Effect::kNone},
    {4, 9, "---4---", Effect::kNone},
    {5, 9, "----5--", Effect::kNone},
    {6, 9, "-----6-", Effect::kNone},
    {7, 9, "5555555", Effect::kCrash},
    {8, 9, "-------", Effect::kNone},
};

TEST(SwitchStateTest, ChangeStateFollowsTheTableForEveryKindAndState) {
  for (const ChangeRow& row : kChanges) {
    for (int from = 0; from <= 6; ++from) {
      const std::string trace = "kind " + std::to_string(row.kind) + " from " +
                                std::to_string(from) + " by " + std::to_string(row.workstation);
      auto s = MakeSwitch(from, false);
      const Fields before = Read(*s);
      const bool made =
          s->ChangeState(static_cast<StateChange>(row.kind), row.workstation, kSource);
      const char to = row.to[from];
      EXPECT_EQ(made, to != '-') << trace;
      if (!made) {
        ExpectFields(Read(*s), before, trace);
        continue;
      }
      // A change that is made keeps every field its effect does not name.
      Fields expected = before;
      expected.state = static_cast<SwitchState>(to - '0');
      switch (row.effect) {
        case Effect::kNone:
          break;
        case Effect::kReset:
          // A Normal switch is left exactly as it was.
          if (from != 0) expected = {SwitchState::Normal, kSourceNone, 0, 0, ""};
          break;
        case Effect::kOffer:
          expected.offeredBy = row.workstation;
          break;
        // A request and a crash both take the new source as next and the caller as requestedBy.
        case Effect::kRequest:
        case Effect::kCrash:
          expected.next = kSource;
          expected.requestedBy = row.workstation;
          break;
      }
      ExpectFields(Read(*s), expected, trace);
    }
  }
}

// A read-only switch refuses all nine kinds from all seven states, reset and crash included, and
// leaves every field as it was.
TEST(SwitchStateTest, ReadOnlySwitchRefusesEveryKindButNotTheCancels) {
  for (int kind = 0; kind <= 8; ++kind) {
    for (int from = 0; from <= 6; ++from) {
      auto s = MakeSwitch(from, true);
      const Fields before = Read(*s);
      EXPECT_FALSE(s->ChangeState(static_cast<StateChange>(kind), kRequestedBy, kSource))
          << kind << " from " << from;
      ExpectFields(Read(*s), before, "read-only");
    }
  }
  // The cancels are the exception: cancelling both parties of an OfferedAndRequested switch brings
  // it to Normal.
  auto offered = MakeSwitch(static_cast<int>(SwitchState::OfferedAndRequested), true);
  EXPECT_TRUE(offered->CancelOffer(kOfferedBy));
  EXPECT_TRUE(offered->CancelRequest(kRequestedBy));
  EXPECT_EQ(offered->GetState(), SwitchState::Normal);
}

// The cancels: by the party itself (the only one allowed) and by anyone else.
struct CancelRow {
  bool offer;  // CancelOffer, else CancelRequest
  int workstation;
  const char* to;
};

// CancelOffer by the offerer leads from 1 to 0 and from 3 to 2. CancelRequest by the requester
// leads from 2 to 0 and from 3 to 1. Either one by the other party is refused from every state.
const CancelRow kCancels[] = {
    {true, kOfferedBy, "-0-2---"},
    {true, kRequestedBy, "-------"},
    {false, kRequestedBy, "--01---"},
    {false, kOfferedBy, "-------"},
};

TEST(SwitchStateTest, CancelsAreMadeOnlyByTheirPartyFromTheirStates) {
  for (const CancelRow& row : kCancels) {
    for (int from = 0; from <= 6; ++from) {
      const std::string trace = std::string(row.offer ? "CancelOffer" : "CancelRequest") + " by " +
                                std::to_string(row.workstation) + " from " + std::to_string(from);
      auto s = MakeSwitch(from, false);
      const Fields before = Read(*s);
      const bool made =
          row.offer ? s->CancelOffer(row.workstation) : s->CancelRequest(row.workstation);
      const char to = row.to[from];
      EXPECT_EQ(made, to != '-') << trace;
      Fields expected = before;
      // A cancel that is made also clears the compare text, plus only the fields of its own party.
      if (made) {
        expected.state = static_cast<SwitchState>(to - '0');
        expected.compare = "";
        if (row.offer) {
          expected.offeredBy = 0;
        } else {
          expected.next = kSourceNone;
          expected.requestedBy = 0;
        }
      }
      ExpectFields(Read(*s), expected, trace);
    }
  }
}

}  // namespace
