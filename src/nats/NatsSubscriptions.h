// What a NATS link's subscriber receives: the tallies of the devices it subscribed to, for
// everyone and for its own workstation, and the instance texts of every device. Tallies come
// fenced and numbered; a TallySequencer puts them in order, drops a replaced TxRx's and asks the
// TxRx again for what went missing (a replay, answered on this workstation's own reply
// subjects). What is in order reaches the peer for the slots the subscriber asked for. A watcher
// (NatsLinkOptions::watchDrivers) also hears the drivers' heartbeats and judges the instance
// texts by them (DriverWatch).
//
// Subscribe and Unsubscribe come from the main thread and wait for the broker; Handle... on the
// message thread. Calls marked "locked" expect the connection's lock held; the others take it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nats/DriverWatch.h"
#include "nats/NatsConnection.h"
#include "nats/NatsWire.h"
#include "nats/TallySequencer.h"

class NatsSubscriptions {
 public:
  // `connection` (not owned) outlives this. `seen` is told (locked) of every tally message
  // delivered, before the peer is.
  NatsSubscriptions(NatsConnection& connection, std::function<void(const HubFrame&)> seen)
      : connection_(connection), seen_(std::move(seen)) {}

  // The subscription to the answers of replays. Not flushed: the caller flushes.
  natsStatus Open();
  void Subscribe(unsigned device, unsigned first, unsigned last);
  void Unsubscribe(unsigned device);
  // True when `subject` is a replay answer to this link.
  bool IsReplay(const char* subject) const;

  // Message thread: tallies or an instance text; the answer to a replay; (locked) a heartbeat
  // of a driver of a device this instance does not drive, which only a watcher hears.
  void HandleTally(const nats_wire::Subject& subject, const char* data, int size);
  void OnBeat(unsigned device, unsigned workstation);
  // The instance text of `device` as read from the bucket, judged as those published later.
  wxString Judged(unsigned device, const wxString& text);
  void HandleReplay(const std::string& subject, const char* data, int size);
  // Locked. The worker's turn: after a node was regained every stream asks for what it missed;
  // streams that waited too long give up.
  void Tick(int64_t now, bool reconnected);
  // Locked: when Tick next has something to do (a stream to give up; a watcher's next look).
  int64_t NextDueLocked(int64_t now) const;
  // Frees the subscriptions and forgets what was subscribed.
  void Close();

 private:
  struct Range {
    unsigned first, last;
  };
  struct Subscription {
    natsSubscription* everyone = nullptr;
    natsSubscription* mine = nullptr;
  };

  // Locked: delivers what the sequencer released and asks for what it misses.
  void Sequenced(TallySequencer::Output& out);
  void Ask(const TallySequencer::Ask& ask);
  // Locked. A watcher's instance states as the drivers' heartbeats have them now (into `out`).
  void WatchDrivers(int64_t now, TallySequencer::Output* out);
  // The reply subjects of this link's replays begin with it (the nonce tells this process's
  // answers from another's of the same workstation).
  std::string ReplyPrefix() const;

  NatsConnection& connection_;
  std::function<void(const HubFrame&)> seen_;
  natsSubscription* replies_ = nullptr;
  // Guarded by the connection's lock.
  std::map<unsigned, std::vector<Range>> ranges_;
  std::map<unsigned, Subscription> subscriptions_;
  TallySequencer sequencer_;
  DriverWatch watch_;                           // options' watchDrivers
  std::map<unsigned, uint64_t> instanceTerms_;  // by device: the latest term heard
};
