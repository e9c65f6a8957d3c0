/*
 * Carries out the handover commands workstations send for a switch: offer, request, release,
 * accept, cancel, connect, sustain, snatchback and crash. Each handler finds the switch by the
 * magnitude of its signed number; a negative number turns offer, request and connect into their
 * cancels. It then checks who may act and asks the Switch to change state. On success it logs a
 * "QTR" line and has publisher_ send the changed slot fields and a state notice. snatchbackWindow_
 * records when a switch was accepted or crashed. Snatchback is allowed only while that entry
 * exists, and CheckSnatchbackTimeouts resets the switch and drops the entry once GetSnatchback has
 * passed.
 */
#include "engine/HandoverRules.h"

#include <vector>

#include "base/Clock.h"
#include "base/ksLog.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/SlotPublisher.h"
#include "engine/SlotTexts.h"
#include "engine/Switch.h"
#include "slots/SlotMap.h"

namespace {

using namespace SwitchSlot;

// Every refusal is one line tagged "QTR-ERROR", every command done one tagged "QTR".
template <typename... Args>
void Log(const char* tag, const wxString& format, Args... args) {
  // wxString::Format takes the arguments as given, so each caller must pass them in the format's
  // order. The types must match too: unsigned for %u and int for %d.
  ksLog::Get()->Log(tag, wxString::Format(format, args...));
}

// The source that `workstation` brings to the switch, when it has one.
bool FindOwnSource(const Switch& theSwitch, unsigned workstation, int* source) {
  // Three lookups, any of which may fail: the workstation, then its sources for the switch's
  // platform type, then the source that set holds for this switch's id.
  const Workstation* station = WorkstationList::Get()->Find(workstation);
  if (!station || !theSwitch.GetPlatform()) return false;
  const PlatformSources* sources = station->FindPlatformSources(theSwitch.GetPlatform()->GetType());
  if (!sources) return false;
  const auto found = sources->FindSource(theSwitch.GetId());
  if (found == sources->GetSources().end()) return false;
  *source = static_cast<int>(found->second);
  return true;
}

}  // namespace

unsigned HandoverRules::Magnitude(int number) {
  // Negating in unsigned arithmetic keeps the most negative int defined. With 32-bit int, -5 gives
  // 5 and INT_MIN gives 2147483648.
  return number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
}

bool HandoverRules::MayOffer(const Switch& theSwitch, unsigned workstation) {
  // Anyone may offer what nobody owns; otherwise only the workstation whose source is on air.
  const int current = theSwitch.GetCurrentSource();
  int own = 0;
  // `own` is compared only when FindOwnSource found it, thanks to the short-circuit. The first
  // three tests define when nobody owns the switch.
  return current == kSourceNone || current == 0 || current == theSwitch.GetSustainingSource() ||
         (FindOwnSource(theSwitch, workstation, &own) && own == current);
}

bool HandoverRules::IsParty(const Switch& theSwitch, unsigned workstation) {
  const int station = static_cast<int>(workstation);
  // A workstation is a party when it made the current offer or request. Cancel and Snatchback rely
  // on this.
  return theSwitch.GetOfferedBy() == station || theSwitch.GetRequestedBy() == station;
}

Switch* HandoverRules::FindSwitchOr(const char* notFound, unsigned switchNumber,
                                    unsigned workstation) const {
  // `notFound` is a format that takes the workstation, then the switch number.
  Switch* theSwitch = manager_->FindSwitch(switchNumber);
  if (!theSwitch) Log("QTR-ERROR", notFound, workstation, switchNumber);
  return theSwitch;
}

bool HandoverRules::StateChanged(const char* refusal, bool done, const Switch& theSwitch,
                                 unsigned workstation) {
  // `done` is the result of a state change the caller made while building the arguments, so the
  // change was already tried before this runs. Refusal formats take switch number, state number
  // and workstation, in that order.
  if (done) return true;
  Log("QTR-ERROR", refusal, theSwitch.Number(), SlotTexts::StateNumber(theSwitch), workstation);
  return false;
}

void HandoverRules::Completed(const char* line, const Switch& theSwitch, unsigned workstation,
                              std::initializer_list<unsigned> fields) const {
  // `line` takes switch number then workstation. The fields are published before the state notice,
  // which carries 0.
  Log("QTR", line, theSwitch.Number(), workstation);
  publisher_->PublishFields(theSwitch, fields);
  publisher_->Notify(theSwitch, kState, 0);
}

void HandoverRules::Offer(int number, unsigned workstation, bool master) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch =
      FindSwitchOr("Workstation %03u attempted to OFFER switch %03u but switch not found",
                   switchNumber, workstation);
  if (!theSwitch) return;
  // A master may offer regardless of who is on air, but the state change must still succeed.
  if (!master && !MayOffer(*theSwitch, workstation)) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but is not allowed",
        workstation, switchNumber);
    return;
  }
  const int station = static_cast<int>(workstation);
  const std::initializer_list<unsigned> fields = {kState, kOfferedBy};
  // A negative number cancels this workstation's offer instead of making one. Both paths publish
  // the state and offeredBy fields.
  if (number < 0) {
    if (StateChanged(
            "Unable to CANCEL OFFER switch %03u as status is incorrect [%d]. Workstation %03u",
            theSwitch->CancelOffer(station), *theSwitch, workstation)) {
      Completed("Switch %03u OFFER CANCELLED by workstation %03u", *theSwitch, workstation, fields);
    }
  } else if (StateChanged(
                 "Unable to OFFER switch %03u as status is incorrect [%d]. Workstation %03u",
                 theSwitch->ChangeState(StateChange::Offer, station), *theSwitch, workstation)) {
    Completed("Switch %03u OFFERED by workstation %03u", *theSwitch, workstation, fields);
  }
}

void HandoverRules::Request(int number, unsigned workstation) {
  const bool cancel = number < 0;
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = manager_->FindSwitch(switchNumber);
  const Workstation* station = WorkstationList::Get()->Find(workstation);
  // Unlike the handlers that use FindSwitchOr, this one also refuses when the workstation is
  // unknown, because its own source is needed.
  if (!theSwitch || !station) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to OFFER switch %03u but switch or workstation not found",
        workstation, switchNumber);
    return;
  }
  const Platform* platform = theSwitch->GetPlatform();
  if (!platform) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but switch has not platform",
        workstation, switchNumber);
    return;
  }
  const PlatformSources* sources = station->FindPlatformSources(platform->GetType());
  if (!sources) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to REQUEST switch %03u but no source does not match platform "
        "type '%s'",
        workstation, switchNumber, platform->GetType());
    return;
  }
  const auto own = sources->FindSource(theSwitch->GetId());
  // A workstation with no source for this switch is ignored without any log line.
  if (own == sources->GetSources().end()) return;

  const int requester = static_cast<int>(workstation);
  const std::initializer_list<unsigned> fields = {kState, kNextSource, kRequestedBy};
  // A request passes the workstation's own source as the next source. The cancel path passes only
  // the requester.
  if (cancel) {
    if (!StateChanged(
            "Unable to CANCEL REQUEST switch %03u as status is incorrect [%d]. Workstation "
            "%03u",
            theSwitch->CancelRequest(requester), *theSwitch, workstation)) {
      return;
    }
    Completed("Switch %03u REQUEST CANCELLED by workstation %03u", *theSwitch, workstation, fields);
  } else {
    if (!StateChanged(
            "Unable to REQUEST switch %03u as status is incorrect [%d]. Workstation %03u",
            theSwitch->ChangeState(StateChange::Request, requester, static_cast<int>(own->second)),
            *theSwitch, workstation)) {
      return;
    }
    Completed("Switch %03u REQUESTED by workstation %03u", *theSwitch, workstation, fields);
  }
  // This is reached only after either path succeeded. The check is sent true for a request and
  // false for a cancel.
  publisher_->SendCheck(*theSwitch, !cancel);
}

void HandoverRules::Release(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = manager_->FindSwitch(switchNumber);
  // Only the workstation that made the current offer may release the switch.
  if (!theSwitch || theSwitch->GetOfferedBy() != static_cast<int>(workstation)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to OFFER switch %03u but switch or workstation not found",
        workstation, switchNumber);
    return;
  }
  if (StateChanged("Unable to RELEASE switch %03u as status is incorrect [%d]. Workstation %03u",
                   theSwitch->ChangeState(StateChange::Release, static_cast<int>(workstation)),
                   *theSwitch, workstation)) {
    // Releasing publishes only the state field.
    Completed("Switch %03u RELEASED by workstation %03u", *theSwitch, workstation, {kState});
  }
}

void HandoverRules::Accept(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch =
      FindSwitchOr("Workstation %03u attempted to OFFER switch %03u but switch not found",
                   switchNumber, workstation);
  if (!theSwitch) return;
  // Only the workstation that requested the switch may accept it.
  if (theSwitch->GetRequestedBy() != static_cast<int>(workstation)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to ACCEPT switch %03u but not did not REQUEST switch",
        workstation, switchNumber);
    return;
  }
  if (!StateChanged("Unable to ACCEPT switch %03u as status is incorrect [%d]. Workstation %03u",
                    theSwitch->ChangeState(StateChange::Accept, static_cast<int>(workstation)),
                    *theSwitch, workstation)) {
    return;
  }
  Log("QTR", "Switch %03u ACCEPTED by workstation %03u", switchNumber, workstation);
  // Routing and the window start only once Accept has succeeded. emplace keeps an existing entry,
  // so a switch already in the window keeps its earlier start time.
  RouteToNext(theSwitch);
  snatchbackWindow_.emplace(theSwitch, Clock::Milliseconds());
  publisher_->PublishFields(*theSwitch, {kState, kNextSource});
  publisher_->Notify(*theSwitch, kState, 0);
}

void HandoverRules::Cancel(int number, unsigned workstation, bool master) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch =
      FindSwitchOr("Workstation %03u attempted to CANCEL switch %03u but switch not found",
                   switchNumber, workstation);
  if (!theSwitch) return;
  // A master may cancel any switch; anyone else must be its offerer or requester.
  if (!master && !IsParty(*theSwitch, workstation)) {
    Log("QTR-ERROR", "Workstation %03u attempted to CANCEL switch %03u but is not allowed",
        workstation, switchNumber);
    return;
  }
  CancelSwitch(theSwitch);
  // The window closes even when CancelSwitch found nothing to reset or was refused.
  snatchbackWindow_.erase(theSwitch);
}

void HandoverRules::CancelSwitch(Switch* theSwitch) {
  // A switch already Normal needs no reset and nothing is published, so a repeated cancel or
  // timeout does nothing.
  if (theSwitch->GetState() == SwitchState::Normal) return;
  // The reset passes workstation 0, and a failure is logged with workstation 0.
  if (!theSwitch->ChangeState(StateChange::Reset, 0)) {
    Log("QTR-ERROR", "Unable to CANCEL switch %03u as status is incorrect [%d]. Workstation %03d",
        theSwitch->Number(), SlotTexts::StateNumber(*theSwitch), 0);
    return;
  }
  // Every handover field is republished and the compare text goes to its tally slot. The notice
  // carries the current source rather than 0, and the check is sent false.
  publisher_->PublishFields(*theSwitch, {kState, kOfferedBy, kNextSource, kRequestedBy});
  publisher_->SendTally(theSwitch->GetSlot() + kCompareText, theSwitch->GetCompareText());
  publisher_->Notify(*theSwitch, kState, theSwitch->GetCurrentSource());
  publisher_->SendCheck(*theSwitch, false);
}

// Connect, sustain and snatchback.

void HandoverRules::Connect(int number, int source, unsigned workstation) {
  const bool cancel = number < 0;
  const unsigned switchNumber = Magnitude(number);
  // This line is logged before any lookup, so refused connects appear here as well.
  Log("QTR", "Switch=%u, Next=%d", switchNumber, source);
  Switch* theSwitch = manager_->FindSwitch(switchNumber);
  const Source* connected = SlotTexts::FindSource(source);
  // The source is looked up even for a cancel, so a cancel must also name a known source.
  if (!theSwitch || !connected) {
    Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but not found", source,
        switchNumber);
    return;
  }
  if (cancel) {
    // A negative number withdraws this workstation's request through CancelRequest, with no type
    // check.
    if (!StateChanged(
            "Unable to CANCEL CONNECT switch %03u as status is incorrect [%d]. Workstation "
            "%03u",
            theSwitch->CancelRequest(static_cast<int>(workstation)), *theSwitch, workstation)) {
      return;
    }
    Log("QTR", "Switch %03u CONNECT CANCELLED by workstation %03u", switchNumber, workstation);
  } else {
    // The source must be of the same switch type as the switch.
    if (connected->GetSwitchType() != theSwitch->GetSwitchType()) {
      Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but different types", source,
          switchNumber);
      return;
    }
    if (!theSwitch->ChangeState(StateChange::Request, static_cast<int>(workstation), source)) {
      Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but not in correct state",
          source, switchNumber);
      return;
    }
    // This logs the next source as the switch holds it after the state change.
    Log("QTR", "CONNECT source %03d to Switch %03u", theSwitch->GetNextSource(), switchNumber);
  }
  publisher_->PublishFields(*theSwitch, {kState, kNextSource, kRequestedBy});
  publisher_->Notify(*theSwitch, kState, 0);
  publisher_->SendCheck(*theSwitch, !cancel);
}

void HandoverRules::Sustain(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch =
      FindSwitchOr("Workstation %03u attempted to SUSTAIN switch %03u but switch not found",
                   switchNumber, workstation);
  if (!theSwitch) return;
  // A sustaining source below kSourceUndetermined is refused. Otherwise this workstation makes a
  // Request with the sustaining source as the next source.
  if (theSwitch->GetSustainingSource() < kSourceUndetermined) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to SUSTAIN switch %03u but switch has not sustaining source",
        workstation, switchNumber);
    return;
  }
  if (!StateChanged("Unable to SUSTAIN switch %03u as status is incorrect [%d]. Workstation %03u",
                    theSwitch->ChangeState(StateChange::Request, static_cast<int>(workstation),
                                           theSwitch->GetSustainingSource()),
                    *theSwitch, workstation)) {
    return;
  }
  Completed("Switch %03u SUSTAIN by workstation %03u", *theSwitch, workstation,
            {kState, kNextSource, kRequestedBy});
  publisher_->SendCheck(*theSwitch, true);
}

void HandoverRules::Snatchback(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch =
      FindSwitchOr("Workstation %03u attempted to OFFER switch %03u but switch not found",
                   switchNumber, workstation);
  if (!theSwitch) return;
  // Snatchback is allowed only to the offerer or requester, and only while the switch is in the
  // window opened by Accept or Crash.
  if (!IsParty(*theSwitch, workstation) || !snatchbackWindow_.count(theSwitch)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to SNATCHBACK switch %03u but is not in control of switch",
        workstation, switchNumber);
    return;
  }
  if (!StateChanged(
          "Unable to SNATCHBACK switch %03u as status is incorrect [%d]. Workstation %03u",
          theSwitch->ChangeState(StateChange::Snatchback, static_cast<int>(workstation)),
          *theSwitch, workstation)) {
    return;
  }
  Log("QTR", "Switch %03u SNATCHBACK by workstation %03u", switchNumber, workstation);
  // The switch is routed to its next source, then Cancel resets it and closes the window. Cancel
  // repeats the party check against whatever offeredBy and requestedBy the state change left.
  RouteToNext(theSwitch);
  Cancel(static_cast<int>(switchNumber), workstation, false);
}

bool HandoverRules::CheckSnatchbackTimeouts() {
  std::vector<Switch*> due;
  // Due switches are collected first and erased afterwards, because erasing the current element
  // inside the range-for would invalidate the loop's iterator.
  for (const auto& entry : snatchbackWindow_) {
    if (NetworkManager::Elapsed(entry.second) >= entry.first->GetSnatchback())
      due.push_back(entry.first);
  }
  for (Switch* theSwitch : due) {
    Log("Network Manager", "Snatcback timeout on switch %u", theSwitch->Number());
    // The accepted source stays on air; the switch is only ready for the next handover.
    CancelSwitch(theSwitch);
    snatchbackWindow_.erase(theSwitch);
  }
  // True when at least one switch timed out and was reset.
  return !due.empty();
}

// Crash.

void HandoverRules::Crash(unsigned number, unsigned workstation) {
  // A crash needs the crash platform from the network manager; its source for this switch's id is
  // what goes on air.
  const PlatformSources* crashPlatform = manager_->GetCrashPlatform();
  if (!crashPlatform) {
    Log("QTR-ERROR", "Attemp to CRASH but no crash platform defined");
    return;
  }
  Log("QTR", "Crash Switch=%u", number);
  Switch* theSwitch = manager_->FindSwitch(number);
  if (!theSwitch) {
    Log("QTR-ERROR", "Attempt to CRASH switch %03u but not found", number);
    return;
  }
  const auto entry = crashPlatform->FindSource(theSwitch->GetId());
  // `entry` is dereferenced only after a non-null `source` shows it was found. A source missing
  // from SourceList, or of another switch type, is refused.
  const Source* source =
      entry == crashPlatform->GetSources().end() ? nullptr : SourceList::Get()->Find(entry->second);
  if (!source || source->GetSwitchType() != theSwitch->GetSwitchType()) {
    Log("QTR-ERROR", "Attempt to CRASH switch %03u but different types or source not found",
        number);
    return;
  }
  const int crashSource = static_cast<int>(entry->second);
  // The crash source is passed as the next source and routed to on success. The window then opens
  // as it does for Accept.
  if (!theSwitch->ChangeState(StateChange::Crash, static_cast<int>(workstation), crashSource)) {
    Log("QTR-ERROR", "Failed to CRASH source %03d to Switch %03u", crashSource, number);
    return;
  }
  Log("QTR", "CRASH source %03d to Switch %03u", crashSource, number);
  RouteToNext(theSwitch);
  // A switch crashed while still in the window keeps its earlier time.
  snatchbackWindow_.emplace(theSwitch, Clock::Milliseconds());
  publisher_->PublishFields(*theSwitch, {kState, kNextSource});
  publisher_->Notify(*theSwitch, kState, 0);
}

void HandoverRules::RouteToNext(Switch* theSwitch) {
  // Switches to whatever next source the preceding state change left on the switch.
  theSwitch->SwitchTo(theSwitch->GetNextSource(), true);
}
