/*
 * Sends switch field tallies to the device and delivers routing-changed and remove events to
 * registered listeners. Publish and PublishFields turn a switch slot plus field offset into a
 * tally, and Notify queues a routing-changed event for the same slot. SendCheck and SendComparison
 * write comparison requests to one shared slot.
 */
#include "engine/SlotPublisher.h"

#include <vector>

#include "config/SourceList.h"
#include "engine/Network.h"
#include "engine/SlotTexts.h"
#include "engine/Switch.h"
#include "services/GXPClient.h"
#include "slots/SlotMap.h"

wxDEFINE_EVENT(wxEVT_NETWORK_ROUTING_CHANGED, NetworkEvent);
wxDEFINE_EVENT(wxEVT_NETWORK_REMOVE, NetworkEvent);

void SlotPublisher::AddListener(wxEvtHandler* listener) {
  // A null listener is ignored, and a listener added twice is kept once because the listeners are
  // a set.
  if (listener) listeners_.insert(listener);
}

void SlotPublisher::RemoveListeners() {
  // A listener may drop itself while handling the event: walk a copy.
  const std::vector<wxEvtHandler*> listeners(listeners_.begin(), listeners_.end());
  for (wxEvtHandler* listener : listeners) {
    NetworkEvent event(wxEVT_NETWORK_REMOVE);
    // ProcessEvent handles the remove event at once, before the set is emptied.
    listener->ProcessEvent(event);
  }
  listeners_.clear();
}

void SlotPublisher::SendTally(unsigned slot, const wxString& text) const {
  // Tallies are dropped while disabled or for slots outside 1 to LastSlot, so a slot base plus an
  // offset past the end is never sent.
  if (!enabled_ || slot < 1 || slot > LastSlot) return;
  if (GXPClient* client = GetClient()) client->SendInfoTally(device_, slot, text, 0, true, true);
}

void SlotPublisher::NotifyRoutingChanged(const Network* network, unsigned slot, long value) const {
  const wxString name = network ? network->GetName() : wxString();
  for (wxEvtHandler* listener : listeners_) {
    NetworkEvent event(wxEVT_NETWORK_ROUTING_CHANGED, name, static_cast<int>(slot), value);
    // Queued, so the listeners see the state that the whole command leaves.
    listener->AddPendingEvent(event);
  }
}

void SlotPublisher::Publish(const Switch& theSwitch, unsigned offset, int value) const {
  SendTally(theSwitch.GetSlot() + offset, wxString::Format("%d", value));
}

void SlotPublisher::PublishFields(const Switch& theSwitch,
                                  std::initializer_list<unsigned> offsets) const {
  for (unsigned offset : offsets) {
    // Each field's value is read from the switch through SlotTexts rather than passed in by the
    // caller.
    Publish(theSwitch, offset, SlotTexts::SwitchNumber(theSwitch, offset));
  }
}

void SlotPublisher::Notify(const Switch& theSwitch, unsigned offset, long value) const {
  NotifyRoutingChanged(theSwitch.GetNetwork(), theSwitch.GetSlot() + offset, value);
}

void SlotPublisher::SendCheck(const Switch& theSwitch, bool start) const {
  if (!enabled_) return;
  if (start) {
    SendComparison(theSwitch, "CHECK");
  } else {
    SendTally(CompareRequestSlot, wxString::Format("STOP:%u:", theSwitch.Number()));
  }
}

bool SlotPublisher::SendComparison(const Switch& theSwitch, const wxString& word) const {
  const Source* current = SlotTexts::FindSource(theSwitch.GetCurrentSource());
  const Source* next = SlotTexts::FindSource(theSwitch.GetNextSource());
  // When either source number has no source in the list, no tally is sent and false is returned.
  if (!current || !next) return false;
  SendTally(CompareRequestSlot,
            wxString::Format("%s:%u:%d,%d", word, theSwitch.Number(), current->GetMonitorIndex("P"),
                             next->GetMonitorIndex("P")));
  return true;
}
