// The simulated routers over NATS: a route request from a TxRx goes to every client on one
// subject and into the bucket; every client keeps the routing it heard, starting from the
// installation's and the bucket's, and answers a router poll from it. The bucket is read on the
// worker's thread, once per destination; route events keep it up from then on.
//
// Calls marked "locked" expect the connection's lock held; the others take it.
#pragma once

#include <wx/string.h>

#include <deque>
#include <map>
#include <set>

#include "nats/NatsConnection.h"
#include "nats/NatsDriverSide.h"

class NatsRoutes {
 public:
  struct RoutePoll {
    wxString router;
    unsigned first, last;
  };

  // `connection` and `drivers` (not owned) outlive this.
  NatsRoutes(NatsConnection& connection, NatsDriverSide& drivers);

  // The subscription to route events. Not flushed: the caller flushes.
  natsStatus Open();
  // Refused with a log line for a source or destination the router does not have, or when this
  // instance is TxRx of no device (only a TxRx moves routers).
  void Switch(const wxString& router, unsigned source, unsigned destination);
  // Queued for the worker, which answers with route events.
  void Poll(const wxString& router, unsigned first, unsigned last);
  // A route event (message thread).
  void Handle(const char* data, int size);
  // The worker's turn: takes the polls queued so far (locked), then answers each, reading the
  // bucket for destinations not read yet.
  std::deque<RoutePoll> TakePolls();
  // Locked: whether polls wait for the worker.
  bool HasPolls() const { return !polls_.empty(); }
  void Answer(const RoutePoll& poll);
  void Close();

 private:
  NatsConnection& connection_;
  NatsDriverSide& drivers_;
  natsSubscription* subscription_ = nullptr;
  // Guarded by the connection's lock.
  std::map<wxString, std::map<unsigned, unsigned>> routing_;  // router -> destination -> source
  std::map<wxString, std::set<unsigned>> read_;               // destinations read from the bucket
  std::deque<RoutePoll> polls_;
};
