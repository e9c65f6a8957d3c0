// What only a driver does over NATS: it registers for a device and takes part in the election of
// its TxRx (DriverElection, with the lease cells in the bucket and heartbeats), hears the writes
// and polls addressed to the device's drivers, and, while TxRx, sends tallies fenced with its
// term and numbered per addressee, keeps them for replays and answers replay requests, writes
// the slot values, names and instance text to the bucket, and holds back what it sends while it
// is not sure to be TxRx.
//
// Calls from the main thread wait for the broker where their result is read (Register,
// SetMode); Handle... come on the message thread, Collect and Perform on the worker's. Calls
// marked "locked" expect the connection's lock held; the others take it.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nats/DriverElection.h"
#include "nats/LeaseBucket.h"
#include "nats/NatsConnection.h"
#include "nats/NatsStore.h"
#include "nats/NatsWire.h"

class NatsDriverSide {
 public:
  // A message this TxRx sends, with the key-value write it makes (key empty: none).
  struct Output {
    std::string subject;
    std::string data;
    std::string key;
    std::string value;
  };
  // The worker's turn: heartbeats to send and election steps to take, outside the lock.
  struct Due {
    struct Step {
      unsigned device;
      DriverElection::Step step;
      LeaseCell seen;
    };
    std::vector<std::pair<std::string, std::string>> beats;  // subject, data
    std::vector<Step> steps;
  };

  // `connection` and `store` (not owned) outlive this.
  NatsDriverSide(NatsConnection& connection, NatsStore& store)
      : connection_(connection), store_(store) {}

  // Once the connection has its JetStream context.
  void Open();
  // The HubLink calls of a driver (see HubLink.h).
  int Register(unsigned device);
  int Mode(unsigned device);
  bool SetMode(unsigned device, int mode);
  bool TallyBatch(unsigned device, unsigned workstation, std::vector<HubMessage::Tally> tallies);
  // Only the device's TxRx names its entries.
  bool SetName(unsigned device, unsigned index, const wxString& name);
  // Locked. Sends `output` as the TxRx of whichever device this instance is TxRx of; false when
  // it is TxRx of none.
  bool SendAsAnyTxRx(Output output);
  // Locked. A tally message delivered to this instance: what the TxRx published to everyone is
  // kept, to be stored again should this standby take over.
  void Saw(const HubFrame& frame);

  // Message thread: a write or poll for the device's drivers, a heartbeat, a replay request.
  // HandleBeat calls `unheard` (locked) with a beat for a device this instance does not drive.
  void HandleRequest(const nats_wire::Subject& subject, const char* data, int size);
  void HandleBeat(const nats_wire::Subject& subject, const char* data, int size,
                  const std::function<void()>& unheard);
  void HandleReplayRequest(const nats_wire::Subject& subject, const char* data, int size,
                           const char* reply);

  // Locked: the beats and steps due at `now`; a TxRx sure of its lease sends what it held and
  // its instance text when it changed.
  void Collect(int64_t now, Due* due);
  // The beats and steps, from the worker thread.
  void Perform(const Due& due);
  // Locked: when Collect next has something to do at the earliest (a beat, an election step,
  // held messages or an instance text to send); nats_link::kNever while no driver runs.
  int64_t NextDueLocked(int64_t now);

  // Closing: a TxRx hands over to the longest-registered other driver at once; then (locked)
  // every driver says it leaves; Close frees the subscriptions and forgets the devices.
  void HandOver();
  void SayLeaving();
  void Close();

 private:
  struct Kept {
    unsigned addressee;
    uint64_t seq;
    std::string data;  // fenced
  };
  // This process as one device's driver.
  struct Driver {
    std::unique_ptr<DriverElection> election;
    bool reportedTxRx = false;
    bool busy = false;                 // a store step is under way
    uint64_t term = 0;                 // the term the counters and the kept messages belong to
    std::map<unsigned, uint64_t> seq;  // last number sent, by addressee
    std::deque<Kept> kept;
    size_t keptBytes = 0;
    std::deque<Output> held;  // while the TxRx is not sure to be one
    // What the TxRx published to everyone, as this standby saw it: stored again when it takes
    // over, since the stored values the replaced TxRx had not written yet are dropped.
    std::map<unsigned, std::string> mirror;
    bool instancesSent = false;
    wxString instances;
  };

  // Locked. Tells the driver its mode when it changed, and logs the change with `why` unless it
  // is empty (a standby registering).
  void CheckMode(unsigned device, Driver& driver, const wxString& why);
  void Send(Driver& driver, Output output);
  void Publish(const Output& output);
  // Locked. Publishes and stores `instances` as the device's instance text, in the driver's
  // term; false when it cannot be encoded.
  bool PublishInstances(unsigned device, const Driver& driver, const wxString& instances);
  void PublishBeat(unsigned device, Driver& driver, bool leaving, int64_t now);

  NatsConnection& connection_;
  NatsStore& store_;
  std::unique_ptr<LeaseBucket> leases_;
  // Guarded by the connection's lock.
  std::map<unsigned, Driver> drivers_;
  std::map<unsigned, natsSubscription*> subscriptions_;
};
