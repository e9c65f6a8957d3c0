// What the hub and its clients say to each other, independent of the transport that carries it.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/TallySection.h"

// One message from the hub to a connected client.
struct HubMessage {
  enum Kind {
    kSlotWritten,   // a client wrote a slot of a device this client drives
    kPoll,          // a poll or query of a slot range of a device this client drives
    kModeChanged,   // this client's driver mode for `device` changed to `mode`
    kSlotChanged,   // tallies of a subscribed device (one or more, in `tallies`)
    kRouteMade,     // a simulated router made (or reports) a route
    kDisconnected,  // the connection to the hub is lost (made by the transport, not the hub)
    // The hub asks a driver whether its main loop still runs; the driver answers with
    // HubLink::Pong from that loop. `stamp` is the hub's steady clock when it asked,
    // `standbys` the other drivers of the device (any of which could be made TxRx).
    kPing,
  };
  // A slot's text travels as the UTF-8 bytes of the wire from the driver's dispatcher to the
  // panel: a poll carries thousands, and the hub forwards them without reading them.
  using Tally = SlotTally;

  Kind kind = kSlotWritten;
  unsigned device = 0;
  unsigned slot = 0;
  wxString text;
  unsigned workstation = 0;  // writer, poller, or addressee
  bool poll = false;         // kPoll: poll (true) or query (false)
  unsigned first = 0, last = 0;
  int mode = 0;
  std::vector<Tally> tallies;
  // kSlotChanged to a peer that takes them (HubPeer::TakesTallySections): the tallies in wire
  // form, in place of `tallies`, as the driver sent them. Shared by every subscriber.
  std::shared_ptr<const TallySection> section;
  wxString router;  // kRouteMade
  unsigned source = 0, destination = 0;
  // kPing: std::chrono::steady_clock of the hub's process, in milliseconds. Hub and clients share
  // one machine, so a client may compare it with its own steady clock.
  int64_t stamp = 0;
  unsigned standbys = 0;  // kPing
};

// A connected client as the hub sees it. Deliver may be called from any thread, with the hub's
// lock held: it must queue the message and return, never call back into the hub.
class HubPeer {
 public:
  virtual ~HubPeer() = default;
  virtual void Deliver(const HubMessage& message) = 0;

  // Push-back, for a peer whose intake can fall behind (a driver's queue of unhandled messages,
  // a connection's unsent bytes). Deliver still takes every message; whoever feeds the peer and
  // sees it behind stops taking more work from its own source until `resume` is called. Both
  // may be called with the hub's lock held and must not call back into the hub.
  virtual bool IsBehind() const { return false; }
  // Calls `resume` (on any thread, perhaps at once) when the peer is no longer behind, or when
  // it goes away.
  virtual void WhenCaughtUp(std::function<void()> resume) { resume(); }

  // Whether the peer takes a batch of tallies in wire form (HubMessage::section): a connection
  // writes them on as they are.
  virtual bool TakesTallySections() const { return false; }
};
