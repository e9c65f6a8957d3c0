/*
 * Routes the hub's events for one device. OnSlotWritten hands each command slot's text to its
 * handler. On a standby only, OnSlotChanged records each tally in takeover_ and applies it to the
 * model through ApplySlotValue. OnPoll answers through Answer, which reads PollState and
 * NetworkManager. PublishTakeover, once the instance is TxRx, sends what differs between the model
 * and the recorded tallies.
 */
#include "protocol/SlotDispatcher.h"

#include <algorithm>

#include "config/SourceList.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "engine/SlotTexts.h"
#include "log/LogBook.h"
#include "services/GXPClient.h"

SlotDispatcher::SlotDispatcher(unsigned device, unsigned internalDevice, GXPClient* client,
                               LogBook* log, const PollState* state, Handlers handlers)
    : device_(device),
      internalDevice_(internalDevice),
      client_(client),
      log_(log),
      state_(state),
      handlers_(std::move(handlers)) {}

void SlotDispatcher::OnSlotWritten(const wxNIEvent& event) {
  if (event.GetDevice() != device_) return;
  const unsigned slot = event.GetSlot();
  const wxString& text = event.GetData();
  const unsigned workstation = event.GetWorkstation();
  if (slot == MasterCommandSlot) {
    if (handlers_.masterCommand) handlers_.masterCommand(text, workstation);
  } else if (slot == CrashCommandSlot) {
    if (handlers_.crashCommand) handlers_.crashCommand(text, workstation);
  } else if (slot == SwitchCommandSlot) {
    if (handlers_.switchCommand) handlers_.switchCommand(text, workstation);
    // This runs after the command, even when the switchCommand handler is empty.
    if (handlers_.afterSwitchCommand) handlers_.afterSwitchCommand();
  } else if (slot == CompareResultSlot) {
    if (handlers_.compareResult) handlers_.compareResult(text);
  } else if (slot >= FirstRegionSlot && slot <= LastRegionInputSlot) {
    if (handlers_.region) handlers_.region(slot, text);
  }
}

void SlotDispatcher::OnSlotChanged(const wxNIEvent& event) {
  // The internal device carries instance states in the slot numbered like this device; its other
  // slots are ignored.
  if (event.GetDevice() == internalDevice_) {
    if (event.GetSlot() == device_ && handlers_.instanceStates) {
      handlers_.instanceStates(event.GetData());
    }
    return;
  }
  // A TxRx instance ignores changes, its own tallies included. The tally is recorded before it is
  // applied, so takeover_ holds the hub's text rather than the model's.
  if (event.GetDevice() != device_ || client_->IsTxRx(device_)) return;
  takeover_.OnMirrored(event.GetSlot(), event.GetData());
  ApplySlotValue(event.GetSlot(), event.GetData(), true);
  // Switch slots hold ten fields per switch: slot 123 is field 3 of switch 12.
  const unsigned number = event.GetSlot() / 10;
  if (event.GetSlot() < PlatformSourceSlot && NetworkManager::Get()->FindSwitch(number) &&
      handlers_.switchMirrored) {
    handlers_.switchMirrored(number);
  }
}

void SlotDispatcher::ApplySlotValue(unsigned slot, const wxString& text, bool mirror) {
  NetworkManager* manager = NetworkManager::Get();
  if (slot < PlatformSourceSlot) {
    // Numbers are read as signed decimals in full: a mirrored "-2" stays none.
    const unsigned number = slot / 10;
    switch (slot % 10) {
      // This applies from the state file as well as when mirroring. An unreadable, negative or
      // unknown source number leaves the switch unchanged.
      case SwitchSlot::kSustainingSource: {
        int value = 0;
        if (!SlotTexts::ReadNumber(text, &value)) break;
        if (const Source* source = value >= 0 ? SourceList::Get()->Find(value) : nullptr) {
          manager->SetSustainingSource(number, value, source->GetSwitchType(), true);
        }
        break;
      }
      case SwitchSlot::kCurrentSource:
        // Routers tell a standby the source of a routed switch; one without routers only
        // learns it from the active instance.
        if (mirror) manager->ApplyCurrentSource(number, text);
        break;
      case SwitchSlot::kNextSource:
        if (mirror) manager->ApplyNextSource(number, text);
        break;
      case SwitchSlot::kState:
        if (mirror) manager->ApplyState(number, text);
        break;
      case SwitchSlot::kOfferedBy:
        if (mirror) manager->ApplyOfferedBy(number, text);
        break;
      case SwitchSlot::kRequestedBy:
        if (mirror) manager->ApplyRequestedBy(number, text);
        break;
      default:
        break;
    }
  } else if (slot < NetworkPinSlot) {
    // Platform sources are settings, so they apply in both cases, indexed by their offset from
    // PlatformSourceSlot.
    manager->SetPlatformSource(slot - PlatformSourceSlot, text, true);
  } else if (slot > NetworkPinSlot && slot < NetworkPinSlot + 100) {
    // PIN ids run from 1 to 99; slot NetworkPinSlot itself is skipped.
    manager->SetNetworkPin(slot - NetworkPinSlot, text);
  } else if (slot >= CommandsRefusedSlot && slot <= LastRouterStatusSlot) {
    if (mirror && handlers_.statusMirrored) handlers_.statusMirrored(slot, text);
  } else if (slot > WorkstationNetworksSlot && slot < WorkstationNetworksSlot + 1000) {
    // An empty record was never written for this workstation (it is newer than the file, or
    // the file is short): its configured networks stand.
    if (!mirror && text.empty()) return;
    // Workstation ids run from 1 to 999, and the list is set with kQuiet.
    WorkstationList::Get()->SetNetworks(slot - WorkstationNetworksSlot, text,
                                        WorkstationList::kQuiet);
  }
}

bool SlotDispatcher::Answer(unsigned slot, wxString* text) const {
  // A crash time is shown only while crashing is enabled with networks and a valid time; otherwise
  // both time slots answer empty.
  const bool crashPending =
      state_->crashEnabled && !state_->crashNetworks.empty() && state_->crashTime.IsValid();
  // The two crash slots are tested before any range, so they keep their answers wherever they lie.
  if (slot == CrashEnabledSlot) {
    *text = wxString::Format("%d", state_->crashEnabled ? 1 : 0);
  } else if (slot == CrashTimeSlot) {
    *text = crashPending ? state_->crashTime.Format("%Y-%m-%d %H:%M") : wxString();
  } else if (slot < FirstSwitchSlot) {
    text->clear();
  } else if (slot >= CommandsRefusedSlot && slot <= LastRouterStatusSlot &&
             handlers_.statusAnswer) {
    return handlers_.statusAnswer(slot, text);
  } else if (slot < 4000) {
    SlotTexts::ValueInto(*NetworkManager::Get(), slot, text);
  } else if (slot <= LastRegionInputSlot) {
    for (const PollState::Region& region : state_->regions) {
      if (region.slot + 20 == slot) {
        *text = wxString::Format("%d", region.alive);
        return true;
      }
      if (region.slot + 10 == slot) {
        *text = region.state;
        return true;
      }
    }
    return false;
  } else if (slot == RegionTestModeSlot) {
    *text = wxString::Format("%d", state_->regionTestMode ? 1 : 0);
  } else if (slot == RecallTimeSlot) {
    *text = crashPending ? state_->crashTime.Format("TO_RECALL:%Y-%m-%dT%H:%M:00", wxDateTime::UTC)
                         : wxString();
  } else {
    return false;
  }
  return true;
}

void SlotDispatcher::OnPoll(const wxNIEvent& event) {
  // Only the TxRx instance answers; a standby stays silent.
  if (event.GetDevice() != device_ || !client_->IsTxRx(device_)) return;
  const unsigned first = event.GetMinIndex();
  // Nothing beyond the last slot is walked, however far the range reaches.
  const unsigned last = std::min<unsigned>(event.GetMaxIndex(), LastSlot);
  const unsigned workstation = event.GetWorkstation();
  wxString text;
  // A poll request gets one tally per answered slot, and its log line shows the requested maximum
  // before clamping. A query gets a single transaction to the querying workstation, sent even when
  // no slot is answered.
  if (event.IsPollRequest()) {
    log_->AddLog("PollRequest %d - %d", first, event.GetMaxIndex());
    for (unsigned slot = first; slot <= last; ++slot) {
      if (Answer(slot, &text)) client_->SendInfoTally(device_, slot, text, workstation, true, true);
    }
    return;
  }
  client_->StartQueryTallyTransaction(device_, workstation);
  for (unsigned slot = first; slot <= last; ++slot) {
    if (Answer(slot, &text)) client_->AddInfoTallyToTransaction(device_, slot, text, workstation);
  }
  client_->SendQueryTallyTransaction(device_, workstation);
}

size_t SlotDispatcher::PublishTakeover() {
  const auto differences = takeover_.TakeDifferences(
      [this](unsigned slot, wxString* text) { return Answer(slot, text); });
  // TakeDifferences forgets what it saw, so a second call sends nothing until tallies are mirrored
  // again.
  if (differences.empty()) return 0;
  // A transaction addressed to everyone: one batch, whether or not a hub message is being
  // handled (the Go TxRx menu command is not one).
  client_->StartQueryTallyTransaction(device_, 0);
  for (const auto& [slot, text] : differences) {
    client_->AddInfoTallyToTransaction(device_, slot, text, 0);
  }
  client_->SendQueryTallyTransaction(device_, 0);
  return differences.size();
}
