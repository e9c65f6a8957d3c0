// The link to GXP across machines: the client speaks to a NATS cluster instead of a hub, and the
// hub's work is shared out among the clients and the broker (subjects and keys in NatsWire.h):
// - slot writes, polls and queries go to every driver of the device on plain subjects that end in
//   the sender's workstation, which the broker's permissions prove;
// - tallies go from the TxRx only to those subscribed to them (a poll's answers only to the
//   asker's subject), fenced with the TxRx's term and numbered, so a subscriber puts them in
//   order, drops a replaced TxRx's and asks for what it missed (TallySequencer);
// - the slot values published to everyone, the instance-state texts, the name database and the
//   routing of the simulated routers are kept in a replicated JetStream key-value bucket,
//   written behind the driver's back (never making it wait) and retried until stored;
// - which driver is TxRx: DriverElection (a compare-and-set lease in the bucket and heartbeats);
// - route-made events of the simulated routers reach every client on one subject.
//
// Calls are meant for one thread (the main thread); messages reach the peer on the link's
// threads. Only calls whose result is read wait for the broker: RegisterDevice, SetDriverMode,
// Subscribe, Write, Poll (they flush, so what follows is ordered after them), Read,
// DatabaseGetName, Close. Tallies, names and route requests are sent without waiting; key-value
// writes go from the link's own thread.
// A lost node is not a lost link: the client carries on through another node of the cluster.
// kDisconnected comes when no node could be reached for about kNatsGiveUpMs.
//
// The link is built of parts with one job each: NatsConnection (the connection, its options and
// callbacks, the lock and peer every part shares), NatsDriverSide (election glue and what only a
// driver does), NatsSubscriptions (tallies in sequence, replays), NatsStore and LeaseBucket (the
// key-value bucket) and NatsRoutes (the simulated routers).
#pragma once

#include <wx/string.h>

#include <functional>
#include <memory>

#include "hub/HubLink.h"
#include "services/Installation.h"

constexpr int kNatsRequestTimeoutMs = 1000;
constexpr int kNatsGiveUpMs = 10000;
// How long the first driver keeps trying to make the bucket while the cluster is not ready (a
// cluster that has just started elects its leaders first).
constexpr int kNatsBucketTimeoutMs = 15000;

struct NatsLinkOptions {
  wxString servers;  // "nats://host:port,tls://host:port,..."
  // The workstation the link is for; 0: the one the credentials prove. Both given must agree.
  unsigned workstation = 0;
  wxString credentials;  // PEM certificate and key of this workstation; empty: none
  wxString authority;    // PEM of the authority that signed the servers; empty: none
  // The site's routers: route requests are checked against them; their initial routing holds
  // until the bucket says otherwise.
  Installation installation;
  // Where the link's lines go (refused messages, lost tallies, a lost node), on any thread.
  std::function<void(const wxString&)> log;
  // A watcher (the status board, whose certificate may hear heartbeats): the instance states it
  // receives leave out the drivers not heard lately (DriverWatch), so a killed last driver does
  // not stay on them.
  bool watchDrivers = false;
};

// The workstation the options prove (from the credentials), or 0 when they name none. False
// with `error` set when the options are unusable (no server, unreadable credentials).
bool CheckNatsOptions(const NatsLinkOptions& options, unsigned* workstation, wxString* error);

// A link connected to the NATS cluster in `options` (Open then subscribes, as the same
// workstation). Null with `error` set when CheckNatsOptions refuses the options, the
// workstation is unknown or disagrees with the credentials, or no node accepts the connection
// (a server that refused the certificate, or its absence, is named as the reason).
std::unique_ptr<HubLink> CreateNatsLink(const NatsLinkOptions& options, wxString* error);

// Call first thing in main() of a program that may speak NATS, before anything uses OpenSSL.
// The NATS library frees a closed connection (its TLS context included) on a thread of its own,
// which can still be at it while the process exits; OpenSSL's clean-up at exit then pulls the
// locks from under it. Skipping that clean-up leaves nothing for a late free to trip on; the
// system takes the memory back anyway.
void KeepOpenSslUntilExit();
