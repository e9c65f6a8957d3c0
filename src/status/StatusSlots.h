// The driver's own status, published for status boards in slots the panel protocol leaves free
// (CommandsRefusedSlot, FirstRouterStatusSlot..LastRouterStatusSlot): how many switch commands it
// refused, and whether each router it uses is connected. Nothing here changes what any other slot
// carries.
//
// Only the TxRx instance counts and publishes. A standby takes the count the TxRx publishes, so
// the count carries on (and never falls back) when the standby takes over; its routers it follows
// itself. Runs on the main thread, like every handler of the driver.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class ksRouterManager;

class StatusSlots {
 public:
  // Sends one tally of the own device to everyone.
  using Publisher = std::function<void(unsigned slot, const wxString& text)>;

  struct RouterState {
    wxString name;
    bool connected = false;
  };

  // `isTxRx` says whether this instance is the one that publishes now.
  StatusSlots(std::function<bool()> isTxRx, Publisher publish);

  static bool IsStatusSlot(unsigned slot);
  // A router slot's text: "1:NAME" connected, "0:NAME" not (lost, or not reached yet).
  static wxString RouterText(const RouterState& router);

  // A switch command, or one switch of it, was refused (one refusal line). Counted on the TxRx
  // instance only, and published at once.
  void OnRefused();
  // The routers in use and their connection state now, in name order; at most one per router
  // slot (the rest are left out). Publishes the slots that changed (on the TxRx instance).
  void SetRouters(const std::vector<RouterState>& routers);
  // Reads the routers `routers` has loaded and calls SetRouters.
  void ReadRouters(const ksRouterManager& routers);
  // A tally of the TxRx instance mirrored on this standby (or its answer to the standby's
  // query): a count (a whole number) is taken over; the slot is remembered as one the hub holds.
  void OnMirrored(unsigned slot, const wxString& text);
  // This instance became TxRx: publishes every status slot it has a value for that it never saw
  // mirrored (at start-up, all of them), then forgets what it saw. The slots it saw are the
  // takeover's business: it publishes those whose value differs (SlotDispatcher::Answer).
  void PublishUnmirrored();

  // The poll answer of `slot`: false outside the status slots; empty for a slot that carries
  // nothing.
  bool Answer(unsigned slot, wxString* text) const;
  uint64_t Refused() const { return refused_; }

 private:
  std::function<bool()> isTxRx_;
  Publisher publish_;
  uint64_t refused_ = 0;
  std::vector<wxString> routers_;  // the router slots' texts, in slot order
  std::set<unsigned> mirrored_;    // status slots seen from the TxRx since the last takeover
};
