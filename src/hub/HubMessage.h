// What the hub and its clients say to each other, independent of the transport that carries it.
#pragma once

#include <wx/string.h>

#include <vector>

// One message from the hub to a connected client.
struct HubMessage {
  enum Kind {
    kSlotWritten,   // a client wrote a slot of a device this client drives
    kPoll,          // a poll or query of a slot range of a device this client drives
    kModeChanged,   // this client's driver mode for `device` changed to `mode`
    kSlotChanged,   // tallies of a subscribed device (one or more, in `tallies`)
    kRouteMade,     // a simulated router made (or reports) a route
    kDisconnected,  // the connection to the hub is lost (made by the transport, not the hub)
  };
  struct Tally {
    unsigned slot;
    wxString text;
  };

  Kind kind = kSlotWritten;
  unsigned device = 0;
  unsigned slot = 0;
  wxString text;
  unsigned workstation = 0;  // writer, poller, or addressee
  bool poll = false;         // kPoll: poll (true) or query (false)
  unsigned first = 0, last = 0;
  int mode = 0;
  std::vector<Tally> tallies;
  wxString router;  // kRouteMade
  unsigned source = 0, destination = 0;
};

// A connected client as the hub sees it. Deliver may be called from any thread, with the hub's
// lock held: it must queue the message and return, never call back into the hub.
class HubPeer {
 public:
  virtual ~HubPeer() = default;
  virtual void Deliver(const HubMessage& message) = 0;
};
