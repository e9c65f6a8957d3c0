// How the network manager's changes leave it: tallies in the device's slots, only while
// publishing is enabled and only for slots 1 to 4096, and queued routing-changed events to its
// listeners. Every call runs on the main thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <initializer_list>
#include <set>

class Network;
class Switch;

// What the manager sends to its listeners: the network's name, a slot and a value. (The core
// does not link the GUI library, where wxCommandEvent lives.)
class NetworkEvent : public wxEvent {
 public:
  explicit NetworkEvent(wxEventType type = wxEVT_NULL, const wxString& network = wxString(),
                        int slot = 0, long value = 0)
      : wxEvent(0, type), network_(network), slot_(slot), value_(value) {}

  const wxString& GetString() const { return network_; }
  int GetInt() const { return slot_; }
  long GetExtraLong() const { return value_; }
  wxEvent* Clone() const override { return new NetworkEvent(*this); }

 private:
  wxString network_;
  int slot_;
  long value_;
};

wxDECLARE_EVENT(wxEVT_NETWORK_ROUTING_CHANGED, NetworkEvent);
// Processed in every listener before the networks are deleted: drop every reference to them.
wxDECLARE_EVENT(wxEVT_NETWORK_REMOVE, NetworkEvent);

class SlotPublisher {
 public:
  // The device that tallies go to; nothing is published until enabled.
  void Init(unsigned device, bool enabled) {
    device_ = device;
    enabled_ = enabled;
  }
  unsigned GetDevice() const { return device_; }
  bool IsEnabled() const { return enabled_; }

  // `listener` (not owned) receives the events until RemoveListeners.
  void AddListener(wxEvtHandler* listener);
  void RemoveListener(wxEvtHandler* listener) { listeners_.erase(listener); }
  const std::set<wxEvtHandler*>& GetListeners() const { return listeners_; }
  // Processes wxEVT_NETWORK_REMOVE in every listener, then forgets them all.
  void RemoveListeners();

  // A tally to every workstation; dropped unless enabled and the slot is 1 to 4096.
  void SendTally(unsigned slot, const wxString& text) const;
  // Queues a wxEVT_NETWORK_ROUTING_CHANGED (network name, slot, value) to every listener; they
  // see it after the current handler returns. `network` may be null (empty name).
  void NotifyRoutingChanged(const Network* network, unsigned slot, long value) const;

  // A number in the switch's slot + `offset`.
  void Publish(const Switch& theSwitch, unsigned offset, int value) const;
  // The switch's own numbers (SlotTexts::SwitchNumber) in its slots + each offset, in order.
  void PublishFields(const Switch& theSwitch, std::initializer_list<unsigned> offsets) const;
  // NotifyRoutingChanged for the switch's slot + `offset`.
  void Notify(const Switch& theSwitch, unsigned offset, long value) const;

  // Comparison requests in the compare request slot, only while enabled: "CHECK:n:a,b" (start)
  // or "STOP:n:".
  void SendCheck(const Switch& theSwitch, bool start) const;
  // "WORD:n:a,b" with the monitoring points of the switch's current and next source; false
  // (nothing sent) when either is not in the source list.
  bool SendComparison(const Switch& theSwitch, const wxString& word) const;

 private:
  bool enabled_ = false;
  unsigned device_ = 0;
  std::set<wxEvtHandler*> listeners_;  // not owned
};
