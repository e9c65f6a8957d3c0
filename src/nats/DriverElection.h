// Which driver of one device is TxRx, decided by the drivers themselves over a NATS cluster.
//
// Two things together make the decision:
// - the lease: one replicated key-value cell per device naming its TxRx (owner) and the term
//   (epoch) in which it became so. It changes only by compare-and-set, so of two drivers that
//   race for it exactly one wins, and every term number is new and larger than the last;
// - heartbeats: every driver says every kBeatMs on plain NATS who it is, when it registered and
//   the lease as it knows it. A standby takes the lease over when the owner has not been heard
//   for kSilentMs (longest-registered standby first), and only while it hears itself, so its own
//   lost connection is never mistaken for the owner's death. Heartbeats keep running while the
//   key-value store elects a new leader (seconds after a node is lost), so a living TxRx is
//   never replaced because the store was busy.
// A TxRx that has not heard its own heartbeat for kSuspectMs (it was stopped, or lost its node)
// may already have been replaced: until it has confirmed the lease by compare-and-set it must
// send nothing as TxRx (MaySend is false). A driver that hears of a later term steps down at once;
// a TxRx also reads its lease every kCheckMs, so one whose heartbeats stopped reaching the others
// (a cluster split in two) learns within a second that it was replaced, once it can read.
//
// This class holds the state and the rules only; the link does the input and output, outside
// its lock, through a LeaseStore. Times are milliseconds on a monotonic clock. Not thread-safe.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>

#include "nats/NatsWire.h"

// A device's lease cell as read or written.
struct LeaseCell {
  bool exists = false;
  unsigned owner = 0;     // 0: no TxRx
  uint64_t epoch = 0;     // the term; the revision of the write that began it
  uint64_t revision = 0;  // the cell's present revision
  // The cell holds something that is not a lease (owner 0, epoch its revision): nobody holds it,
  // and whoever swaps it replaces it whatever the swap expected.
  bool unreadable = false;
};

// The replicated compare-and-set cells. Calls may block (a network round trip).
class LeaseStore {
 public:
  enum Result { kDone, kConflict, kUnavailable };
  virtual ~LeaseStore() = default;
  // The cell (exists = false when never written).
  virtual Result Read(unsigned device, LeaseCell* cell) = 0;
  // Writes `lease` if the cell's revision is `expected` (0: the cell must not exist). kDone sets
  // `revision` to the new revision; kConflict means the cell had moved on.
  virtual Result Write(unsigned device, const nats_wire::LeaseText& lease, uint64_t expected,
                       uint64_t* revision) = 0;
};

// What a swap expects to find in the cell.
struct LeaseExpectation {
  enum Kind { kAny, kMissing, kHeld };
  Kind kind = kAny;    // whatever it holds; never written; held by owner in term epoch
  unsigned owner = 0;  // kHeld
  uint64_t epoch = 0;  // kHeld
  // kHeld: and not written since this revision (0: whenever). A TxRx that confirmed its lease
  // has shown it lives: a standby that has not heard of that does not take the lease from it.
  uint64_t revision = 0;

  // What `cell` shows: missing, or held as it is.
  static LeaseExpectation Of(const LeaseCell& cell);
};

// Makes `owner` the cell's owner if the cell still holds what `expected` says, or holds no
// readable lease at all. `keepTerm` (a TxRx confirming its own lease) keeps the cell's term;
// otherwise, and over an unreadable cell, a new term begins. On return `cell` holds what the
// store holds, as far as known.
LeaseStore::Result SwapLease(LeaseStore* store, unsigned device, const LeaseExpectation& expected,
                             unsigned owner, bool keepTerm, LeaseCell* cell);

class DriverElection {
 public:
  static constexpr int64_t kBeatMs = 200;
  static constexpr int64_t kSilentMs = 1200;
  static constexpr int64_t kSuspectMs = 800;
  // Each standby registered after another living one waits this much longer.
  static constexpr int64_t kRankDelayMs = 300;
  static constexpr int64_t kCheckMs = 1000;
  // A driver not heard for this long is gone from the instance states.
  static constexpr int64_t kGoneMs = 1000;
  // How long a new driver listens for the others before it decides.
  static constexpr int64_t kListenMs = 450;
  // At most this many other drivers are remembered.
  static constexpr size_t kMaxPeers = 1000;
  // A step that is due (a take-over, a confirmation) is tried again this often until it is done.
  static constexpr int64_t kRetryMs = 20;
  // NextDue when nothing is timed.
  static constexpr int64_t kNever = INT64_MAX;

  DriverElection(unsigned workstation, uint64_t nonce, int64_t stamp);

  // While listening at registration, and ever after: any heartbeat of the device, this
  // driver's own included (recognised by workstation and nonce).
  void OnBeat(const nats_wire::DriverBeat& beat, int64_t now);
  // True when another process of this workstation was heard (registration must be refused).
  bool HeardTwin() const { return twin_; }
  // After listening: whether the registering driver should take the lease from `cell` now.
  bool ShouldTakeAtStart(const LeaseCell& cell, int64_t now) const;
  // Registration is complete; from now on the driver beats and the rules below apply.
  void Start(int64_t now);
  bool Started() const { return started_; }

  // What the store said after a swap or a read, whoever asked: the later term wins. An
  // unreadable cell is no term: a TxRx replaces it with its own lease at its next step.
  void OnCell(const LeaseCell& cell, int64_t now);
  // This driver's own swap succeeded: `cell` names the new owner.
  void OnSwapped(const LeaseCell& cell, int64_t now);

  enum class Step { kNothing, kTakeOver, kConfirm, kCheck };
  // What to do now: take the lease over from a silent owner, confirm this TxRx's own lease, or
  // read it to see that it still is.
  // `seen` is the lease the step expects to find.
  Step Next(int64_t now, LeaseCell* seen);
  // Carries out `step` for `workstation` against the store (may block; needs no election), and
  // says in `cell` what the store holds afterwards.
  static LeaseStore::Result Perform(LeaseStore* store, unsigned device, unsigned workstation,
                                    Step step, const LeaseCell& seen, LeaseCell* cell);
  // The outcome of Perform (kCheck: a read), or of any swap this driver made.
  void OnPerformed(LeaseStore::Result result, const LeaseCell& cell, int64_t now,
                   Step step = Step::kTakeOver);

  bool IsTxRx() const { return started_ && lease_.owner == workstation_; }
  // True when this TxRx may send now: not suspect (heard itself lately, or confirmed).
  bool MaySend(int64_t now);
  // The longest-registered other living driver, or 0: whom a leaving TxRx hands over to.
  unsigned Successor(int64_t now) const;

  bool BeatDue(int64_t now) const { return started_ && now - lastBeatSent_ >= kBeatMs; }
  // The earliest time after `now` at which the passing of time alone changes what this driver
  // is to do: its next beat, a step falling due (again every kRetryMs while one is due and not
  // yet done), its lease becoming suspect, another driver falling silent. kNever before Start.
  // Until then, with no beat heard and no step performed, BeatDue, Next, MaySend, Instances and
  // Successor say what they say at `now`.
  int64_t NextDue(int64_t now) const;
  nats_wire::DriverBeat MakeBeat(bool leaving, int64_t now);

  // Living drivers in registration order, each "%03u" and T or R: the instance-state text.
  wxString Instances(int64_t now) const;
  // The same once this driver has left and handed TxRx over to `successor` (0: nobody).
  wxString InstancesAfterLeaving(int64_t now, unsigned successor) const;
  const LeaseCell& Lease() const { return lease_; }

 private:
  struct Peer {
    uint64_t nonce = 0;
    int64_t stamp = 0;
    int64_t lastHeard = 0;
    bool leaving = false;
  };

  bool Alive(const Peer& peer, int64_t now) const;
  void UpdateSuspect(int64_t now);
  wxString InstancesText(int64_t now, bool withSelf, unsigned txrx) const;
  bool RegisteredBefore(int64_t stamp, unsigned workstation) const;
  // When this standby takes the lease if the owner stays silent: after the owner's last word (or
  // since it could hear), the silence allowed, and a step for each driver ahead of it.
  int64_t TakeOverAt(int64_t now) const;
  void Adopt(unsigned owner, uint64_t epoch, uint64_t revision, int64_t now);

  const unsigned workstation_;
  const uint64_t nonce_;
  const int64_t stamp_;
  bool started_ = false;
  bool twin_ = false;
  LeaseCell lease_;
  int64_t leaseSince_ = 0;    // when the lease last changed or was seen refreshed
  int64_t lastEcho_ = 0;      // own heartbeat last heard back
  int64_t confirmed_ = 0;     // own lease last written or confirmed
  int64_t lastCheck_ = 0;     // own lease last read
  int64_t hearingSince_ = 0;  // own heartbeats heard without a gap since
  int64_t lastBeatSent_ = -kBeatMs;
  bool suspect_ = false;
  bool unreadableSeen_ = false;     // the store's cell was last read unreadable
  std::map<unsigned, Peer> peers_;  // other drivers, by workstation
};
