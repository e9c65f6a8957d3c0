// The hub: slot values, driver registration and modes, subscriptions, polls, transactions, the
// name database and the simulated routers, for any number of clients.
//
// Transports attach their clients as HubPeer objects and call the operations below on their
// behalf; the hub answers through HubPeer::Deliver. Every operation takes the hub's lock, so
// the in-process client and network threads may call it concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "hub/HubMessage.h"
#include "hub/NameDatabase.h"
#include "hub/SimulatedRouters.h"
#include "services/Installation.h"

// Roles are checked from what the hub itself sees, without a secret: a connection that registered
// as device N's driver is one (once per connection, devices 1 to 999); only N's TxRx connection
// publishes N's tallies, sets N's names (anyone may until N has a driver) or moves routers;
// every other connection is a panel (write, poll, read, watch). The internal device is the hub's
// own. Each refusal is logged.
class HubCore {
 public:
  using PeerId = unsigned;
  // Receives one line per refused request and per driver replaced for its silence. Called with
  // the hub's lock held: it must not call back into the hub.
  using LogFunction = std::function<void(const wxString&)>;

  // Device that reports instance states in its slot N for device N.
  static constexpr unsigned kInternalDevice = 1000;
  static constexpr unsigned kSlotCount = 4096;

  static constexpr unsigned kFirstDevice = 1;
  static constexpr unsigned kLastDevice = 999;
  // Bounds on what clients can make the hub keep. Subscriptions are a set per connection: a
  // repeated range adds nothing.
  static constexpr size_t kMaxSubscriptions = 1024;  // per connection
  static constexpr unsigned kMaxNameIndex = NameDatabase::kMaxIndex;
  static constexpr size_t kMaxNameLength = NameDatabase::kMaxLength;        // characters
  static constexpr size_t kMaxNames = NameDatabase::kMaxNames;              // across devices
  static constexpr size_t kMaxDeviceNames = NameDatabase::kMaxDeviceNames;  // of one device

  explicit HubCore(const Installation& installation = Installation());

  void SetLog(LogFunction log);

  // Liveness. A transport calls CheckDrivers every kPingIntervalMs; each call pings every
  // driver, which answers from its main loop (Pong). A TxRx driver not heard for
  // kDriverAnswerMs is lost: another driver of the device heard within that time becomes TxRx
  // at once and the silent one RxOnly (told so before its next ping), and it may not take TxRx
  // back until it is heard again. Without such a driver nothing changes. A check that comes more
  // than kLateCheckMs after the previous one means the hub itself did not run (its process was
  // stopped): silence then proves nothing, and every driver counts as heard at that moment.
  // Until checks run (an embedded hub without a listener) every driver counts as heard.
  static constexpr int64_t kPingIntervalMs = 250;
  static constexpr int64_t kDriverAnswerMs = 1000;
  static constexpr int64_t kLateCheckMs = 2 * kPingIntervalMs;
  // Milliseconds of std::chrono::steady_clock; a ping carries them to clients on this machine.
  using ClockFunction = std::function<int64_t()>;
  static int64_t SteadyNow();
  // Replaces the clock (tests).
  void SetClock(ClockFunction clock);
  void CheckDrivers();
  // The driver's answer to the ping stamped `stamp` proves its main loop ran since then.
  void Pong(PeerId peer, int64_t stamp);

  // `peer` is not owned and must stay alive until Detach. `proven`: the connection is known to
  // run as the station's driver user (the embedded link always is). Only a proven connection
  // may register as a driver, set names, or write master and crash commands (slots 1 and 7):
  // another local user's workstation number is only what it says.
  PeerId Attach(HubPeer* peer, unsigned workstation, bool proven = true);
  // Drops the peer's registrations and subscriptions; a TxRx driver's device gets a new TxRx.
  void Detach(PeerId peer);

  // Returns a RegisterDeviceResult value. A connection drives one device only.
  int RegisterDevice(PeerId peer, unsigned device);
  bool IsTxRx(PeerId peer, unsigned device) const;
  int GetDriverMode(PeerId peer, unsigned device) const;
  // Mode 3 makes the caller TxRx (and the previous TxRx RxOnly); mode 1 makes it RxOnly and
  // hands TxRx to the longest-registered other driver, if any.
  bool SetDriverMode(PeerId peer, unsigned device, int mode);

  // False for a range outside the slots or past kMaxSubscriptions (logged).
  bool Subscribe(PeerId peer, unsigned device, unsigned first, unsigned last);
  void Unsubscribe(PeerId peer, unsigned device);

  // A client's write: reaches every driver of the device.
  bool Write(PeerId peer, unsigned device, unsigned slot, const wxString& text);
  // Poll (poll = true) or query of first..last: reaches every driver of the device.
  bool Poll(PeerId peer, unsigned device, unsigned first, unsigned last, bool poll);
  // A driver's tally; refused unless the peer is the device's TxRx driver. Workstation 0
  // publishes to every subscriber and updates the cache; otherwise only that workstation's
  // subscribers receive it.
  bool Tally(PeerId peer, unsigned device, unsigned slot, const wxString& text,
             unsigned workstation);
  // A batch of tallies delivered as one message (a query's transaction).
  bool TallyBatch(PeerId peer, unsigned device, unsigned workstation,
                  std::vector<HubMessage::Tally> tallies);
  // The same, in wire form (from a connection): passed on as it is to every subscriber that
  // takes the whole batch in that form.
  bool TallyBatch(PeerId peer, unsigned device, unsigned workstation, TallySection tallies);
  // Last published value of a slot ("" when never published).
  wxString Read(unsigned device, unsigned slot) const;

  // The internal device's names are the site's workstation names (installation.xml), by number;
  // nobody sets them.
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) const;
  // The names of `device` in `database` from index `first` on, by index (Tally::slot is the
  // index); at most kMaxNames.
  std::vector<HubMessage::Tally> DatabaseGetNames(unsigned device, unsigned database,
                                                  unsigned first = 0) const;
  // Once the device has a driver, only its TxRx names its sources: an instance names them while
  // it loads, before it registers.
  bool DatabaseSetName(PeerId peer, unsigned device, unsigned database, unsigned index,
                       const wxString& name);

  // Simulated routers, moved by TxRx drivers and polled by anyone (the answer goes to the asker,
  // and every instance polls, a receive-only one too). A route to a source or
  // destination outside the router is refused.
  bool RouterSwitch(PeerId peer, const wxString& router, unsigned source, unsigned destination);
  // Reports the present routing of first..last to the asking peer only.
  bool RouterPoll(PeerId peer, const wxString& router, unsigned first, unsigned last);

  // Push-back for whoever feeds a device's drivers: true when one of them is behind
  // (HubPeer::IsBehind), and `resume` is then handed to it (HubPeer::WhenCaughtUp). False, with
  // `resume` dropped, when all keep up.
  bool HoldForDrivers(unsigned device, std::function<void()> resume);

  const Installation& GetInstallation() const { return installation_; }

 private:
  struct Peer {
    HubPeer* peer;
    unsigned workstation;
    int64_t heard = 0;  // the hub's clock when the driver last showed its main loop ran
    bool proven = true;
  };
  struct Subscription {
    PeerId peer;
    unsigned first, last;
  };
  struct Device {
    std::vector<PeerId> drivers;            // in order of registration
    PeerId txrx = 0;                        // 0: none
    std::map<unsigned, std::string> slots;  // UTF-8, as published
  };

  void Send(PeerId peer, const HubMessage& message) const;
  void SendModes(unsigned device, const std::set<PeerId>& changed);
  void SetTxRx(unsigned device, PeerId txrx);
  // Logs "Device D: <why>; workstation W is TxRx now" (or that none is, for txrx 0).
  void LogTxRx(unsigned device, const wxString& why, PeerId txrx) const;
  void PublishInstances(unsigned device);
  // Tallies to publish, as they came: decoded (from a link in this process) or in wire form
  // (from a connection). Each subscriber is handed the form it takes, each made at most once.
  struct Batch {
    std::vector<HubMessage::Tally> tallies;       // made from `section` when one needs them
    std::shared_ptr<const TallySection> section;  // null when the batch came decoded
    template <typename Visit>
    void ForEachSlot(Visit visit) const;
    const std::vector<HubMessage::Tally>& Decoded();
  };
  // The device `peer` is the TxRx driver of; null (and the refusal logged) when it is not.
  Device* DeviceDrivenBy(PeerId peer, unsigned device);
  // Takes the batch: the last subscriber that receives it all is handed it, not a copy.
  void Publish(unsigned device, unsigned workstation, Batch batch);
  bool IsDriverOf(PeerId peer, unsigned device) const;
  // The device the peer drives, 0 when it is a panel.
  unsigned DrivenDevice(PeerId peer) const;
  bool IsAnyTxRx(PeerId peer) const;
  // Logs "Refused <what> from workstation W: <why>"; returns false for the caller to return.
  bool Refuse(PeerId peer, const wxString& what, const wxString& why) const;
  // Whether the peer was heard within kDriverAnswerMs of `now` (always while no checks run).
  bool Answers(PeerId peer, int64_t now) const;
  // The driver of `entry` that takes over from `leaving`: the longest-registered one that
  // answers, else (when `anyone`) the longest-registered one; 0 when there is none.
  PeerId Successor(const Device& entry, PeerId leaving, int64_t now, bool anyone) const;
  // Pings a driver of `entry`, telling it how many other drivers the device has.
  void Ping(PeerId peer, const Device& entry, int64_t now) const;

  mutable std::mutex mutex_;
  LogFunction log_;
  ClockFunction clock_ = SteadyNow;
  bool checking_ = false;  // CheckDrivers has run
  int64_t lastCheck_ = 0;
  Installation installation_;
  PeerId nextPeer_ = 1;
  std::map<PeerId, Peer> peers_;
  std::map<unsigned, Device> devices_;
  std::map<unsigned, std::vector<Subscription>> subscriptions_;  // by device
  NameDatabase names_;
  SimulatedRouters routers_;
};
