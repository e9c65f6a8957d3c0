/*
 * Keeps one driver's view of which driver is TxRx for a device and decides what it does next.
 * Heartbeats (OnBeat) and store results (OnCell, OnSwapped, OnPerformed) feed Adopt, which accepts
 * only a later term or a newer revision of the same term. The link calls Next for a Step and the
 * lease that step expects, runs the static Perform against the store, hands the outcome back
 * through OnPerformed, and asks NextDue when to call again. SwapLease is a read followed by a
 * write conditioned on the revision just read, so of two racing writers the later gets kConflict.
 */
#include "nats/DriverElection.h"

#include <algorithm>
#include <tuple>
#include <vector>

LeaseStore::Result SwapLease(LeaseStore* store, unsigned device, const LeaseExpectation& expected,
                             unsigned owner, bool keepTerm, LeaseCell* cell) {
  LeaseCell present;
  LeaseStore::Result result = store->Read(device, &present);
  if (result != LeaseStore::kDone) return result;
  *cell = present;
  // An unreadable cell matches any expectation; kHeld needs the same owner and term, and the same
  // revision only when one was given.
  const bool matches = present.unreadable || expected.kind == LeaseExpectation::kAny ||
                       (expected.kind == LeaseExpectation::kMissing && !present.exists) ||
                       (expected.kind == LeaseExpectation::kHeld && present.exists &&
                        present.owner == expected.owner && present.epoch == expected.epoch &&
                        (expected.revision == 0 || present.revision == expected.revision));
  if (!matches) return LeaseStore::kConflict;
  nats_wire::LeaseText text;
  text.owner = owner;
  // Epoch 0 in the written text marks a new term, whose number then becomes the write's revision:
  // a takeover over revision 41 that the store answers with 42 starts term 42.
  text.epoch = keepTerm && present.exists && !present.unreadable ? present.epoch : 0;
  uint64_t revision = 0;
  // Expecting revision 0 means the cell must still be missing, so two drivers creating it at once
  // cannot both succeed.
  result = store->Write(device, text, present.exists ? present.revision : 0, &revision);
  if (result == LeaseStore::kDone) {
    cell->exists = true;
    cell->unreadable = false;
    cell->owner = owner;
    cell->epoch = text.epoch != 0 ? text.epoch : revision;
    cell->revision = revision;
  } else if (result == LeaseStore::kConflict) {
    // Someone else wrote first: say what the cell holds now, if it can be read.
    LeaseCell after;
    if (store->Read(device, &after) == LeaseStore::kDone) *cell = after;
  }
  return result;
}

LeaseExpectation LeaseExpectation::Of(const LeaseCell& cell) {
  LeaseExpectation expected;
  // The revision goes along, so a swap built from this fails if the cell was rewritten since it
  // was read.
  expected.kind = cell.exists ? kHeld : kMissing;
  expected.owner = cell.owner;
  expected.epoch = cell.epoch;
  expected.revision = cell.revision;
  return expected;
}

DriverElection::DriverElection(unsigned workstation, uint64_t nonce, int64_t stamp)
    : workstation_(workstation), nonce_(nonce), stamp_(stamp) {}

void DriverElection::OnBeat(const nats_wire::DriverBeat& beat, int64_t now) {
  if (beat.workstation == workstation_) {
    if (beat.nonce == nonce_) {
      // A gap in hearing itself means this driver's connection was away: what it missed of the
      // owner in that time proves nothing. The echo counts from when it was sent.
      if (beat.sent - lastEcho_ > 2 * kBeatMs) hearingSince_ = now;
      // Late, out-of-order echoes never move lastEcho_ back, and a send time ahead of this clock
      // is taken as now.
      lastEcho_ = std::max(lastEcho_, std::min(beat.sent, now));
    } else if (!started_) {
      // Same workstation, different nonce, heard before Start: another process claims this
      // workstation.
      twin_ = true;
    }
  } else {
    auto found = peers_.find(beat.workstation);
    // Eviction happens only when a new workstation arrives with the map already full.
    if (found == peers_.end() && peers_.size() >= kMaxPeers) {
      // Forget the longest silent one first.
      auto oldest = std::min_element(
          peers_.begin(), peers_.end(),
          [](const auto& a, const auto& b) { return a.second.lastHeard < b.second.lastHeard; });
      peers_.erase(oldest);
    }
    Peer& peer = peers_[beat.workstation];
    peer.nonce = beat.nonce;
    peer.stamp = beat.stamp;
    peer.lastHeard = now;
    peer.leaving = beat.state == nats_wire::DriverBeat::kLeaving;
  }
  // Epoch 0 means the sender knows no lease, so there is nothing to adopt.
  if (beat.epoch != 0) Adopt(beat.owner, beat.epoch, beat.revision, now);
}

bool DriverElection::ShouldTakeAtStart(const LeaseCell& cell, int64_t now) const {
  // An unreadable cell names nobody: the owner the heartbeats name, if any, still lives.
  const unsigned holder = cell.unreadable ? lease_.owner : cell.owner;
  // A missing cell, an ownerless one or this driver's own is taken at once.
  if (!cell.exists || holder == 0 || holder == workstation_) return true;
  const auto owner = peers_.find(holder);
  // An owner never heard during listening, or silent or leaving, is taken as gone.
  return owner == peers_.end() || !Alive(owner->second, now);
}

void DriverElection::Start(int64_t now) {
  // Every clock starts at registration, so suspicion and take-over timing count from now.
  started_ = true;
  hearingSince_ = now;
  lastEcho_ = now;
  leaseSince_ = now;
}

void DriverElection::Adopt(unsigned owner, uint64_t epoch, uint64_t revision, int64_t now) {
  const bool laterTerm = epoch > lease_.epoch;
  const bool refreshed = epoch == lease_.epoch && revision > lease_.revision;
  // Older or equal news is ignored: a lower term never replaces a higher one.
  if (!laterTerm && !refreshed) return;
  const bool wasOwner = IsTxRx();
  lease_.exists = true;
  // Only a new term changes the owner; a refresh of the same term keeps it.
  if (laterTerm) lease_.owner = owner;
  lease_.epoch = epoch;
  lease_.revision = std::max(lease_.revision, revision);
  leaseSince_ = now;
  if (IsTxRx() && !wasOwner) {
    // Handed over by the previous owner: this driver hears itself, or it would not be here.
    suspect_ = false;
    confirmed_ = now;
  }
}

void DriverElection::OnCell(const LeaseCell& cell, int64_t now) {
  // Remembered so that Next makes a TxRx rewrite an unreadable cell.
  unreadableSeen_ = cell.unreadable;
  if (cell.exists && !cell.unreadable) Adopt(cell.owner, cell.epoch, cell.revision, now);
}

void DriverElection::OnSwapped(const LeaseCell& cell, int64_t now) {
  OnCell(cell, now);
  // Only when OnCell actually adopted this term is the swap a confirmation; a stale result leaves
  // suspicion as it was.
  if (cell.owner == workstation_ && cell.epoch == lease_.epoch) {
    suspect_ = false;
    confirmed_ = now;
  }
}

void DriverElection::UpdateSuspect(int64_t now) {
  // With lastEcho_ 1000 and confirmed_ 900, now 1801 is 801 ms past 1000, over 800: suspect. Only
  // Adopt or OnSwapped clears it.
  if (IsTxRx() && now - std::max(lastEcho_, confirmed_) > kSuspectMs) suspect_ = true;
}

bool DriverElection::MaySend(int64_t now) {
  if (!IsTxRx()) return false;
  UpdateSuspect(now);
  return !suspect_;
}

DriverElection::Step DriverElection::Next(int64_t now, LeaseCell* seen) {
  if (!started_) return Step::kNothing;
  *seen = lease_;
  if (IsTxRx()) {
    UpdateSuspect(now);
    // Confirming over an unreadable cell writes a readable lease in a new term.
    if (suspect_ || unreadableSeen_) return Step::kConfirm;
    // Reads of its own lease are spaced at least kCheckMs apart.
    if (now - lastCheck_ < kCheckMs) return Step::kNothing;
    lastCheck_ = now;
    return Step::kCheck;
  }
  // No owner: nobody is TxRx until a driver asks to be.
  if (lease_.owner == 0) return Step::kNothing;
  // Only a driver that hears itself can tell the owner's silence from its own.
  if (now - lastEcho_ > kSuspectMs) return Step::kNothing;
  return now >= TakeOverAt(now) ? Step::kTakeOver : Step::kNothing;
}

int64_t DriverElection::TakeOverAt(int64_t now) const {
  // The owner's silence counts from the latest of: the lease changing, this driver hearing itself
  // again, the owner's last heartbeat.
  int64_t since = std::max(leaseSince_, hearingSince_);
  const auto owner = peers_.find(lease_.owner);
  // A leaving owner's heartbeats do not delay the take-over.
  if (owner != peers_.end() && !owner->second.leaving) {
    since = std::max(since, owner->second.lastHeard);
  }
  // Drivers registered before this one go first, each a step apart.
  int64_t rank = 0;
  for (const auto& [workstation, peer] : peers_) {
    if (workstation != lease_.owner && Alive(peer, now) &&
        RegisteredBefore(peer.stamp, workstation)) {
      ++rank;
    }
  }
  // With since 10000 and two living earlier-registered standbys, the take-over falls at 10000 +
  // 1200 + 600 = 11800.
  return since + kSilentMs + rank * kRankDelayMs;
}

int64_t DriverElection::NextDue(int64_t now) const {
  if (!started_) return kNever;
  int64_t due = kNever;
  // Each candidate time is pushed past now, and the earliest wins.
  const auto at = [&](int64_t when) { due = std::min(due, std::max(when, now + 1)); };
  at(lastBeatSent_ + kBeatMs);
  for (const auto& [workstation, peer] : peers_) {
    // Alive uses <=, so a peer is gone only one millisecond after kGoneMs.
    if (Alive(peer, now)) at(peer.lastHeard + kGoneMs + 1);
  }
  if (IsTxRx()) {
    const int64_t suspectAt = std::max(lastEcho_, confirmed_) + kSuspectMs + 1;
    // A due or overdue confirmation is retried every kRetryMs.
    if (suspect_ || unreadableSeen_ || now >= suspectAt) {
      at(now + kRetryMs);
    } else {
      at(suspectAt);
      at(lastCheck_ + kCheckMs);
    }
    return due;
  }
  // As Next judges a take-over: only while this driver hears itself, and an owner is named.
  if (lease_.owner == 0 || now - lastEcho_ > kSuspectMs) return due;
  const int64_t takeOver = TakeOverAt(now);
  // A take-over already reached is retried every kRetryMs until a swap settles it.
  at(takeOver <= now ? now + kRetryMs : takeOver);
  return due;
}

LeaseStore::Result DriverElection::Perform(LeaseStore* store, unsigned device, unsigned workstation,
                                           Step step, const LeaseCell& seen, LeaseCell* cell) {
  switch (step) {
    case Step::kTakeOver:
      // A take-over begins a new term.
      return SwapLease(store, device, LeaseExpectation::Of(seen), workstation, false, cell);
    case Step::kConfirm:
      // A confirmation keeps the present term.
      return SwapLease(store, device, LeaseExpectation::Of(seen), workstation, true, cell);
    case Step::kCheck:
      return store->Read(device, cell);
    case Step::kNothing:
      break;
  }
  return LeaseStore::kDone;
}

void DriverElection::OnPerformed(LeaseStore::Result result, const LeaseCell& cell, int64_t now,
                                 Step step) {
  // A failed read changes nothing; only a completed one is adopted.
  if (step == Step::kCheck) {
    if (result == LeaseStore::kDone) OnCell(cell, now);
  } else if (result == LeaseStore::kDone) {
    OnSwapped(cell, now);
  } else if (result == LeaseStore::kConflict) {
    // On conflict the cell is the one read after the failed write, or the one read before it when
    // that second read failed.
    OnCell(cell, now);
  }
}

// A leaving driver counts as gone at once, whatever its last heartbeat.
bool DriverElection::Alive(const Peer& peer, int64_t now) const {
  return !peer.leaving && now - peer.lastHeard <= kGoneMs;
}

bool DriverElection::RegisteredBefore(int64_t stamp, unsigned workstation) const {
  // Earlier stamp first; equal stamps fall to the lower workstation number.
  return std::tie(stamp, workstation) < std::tie(stamp_, workstation_);
}

unsigned DriverElection::Successor(int64_t now) const {
  unsigned best = 0;
  int64_t bestStamp = 0;
  for (const auto& [workstation, peer] : peers_) {
    if (!Alive(peer, now)) continue;
    // Only other drivers are in peers_, so this driver is never its own successor.
    if (best == 0 || std::tie(peer.stamp, workstation) < std::tie(bestStamp, best)) {
      best = workstation;
      bestStamp = peer.stamp;
    }
  }
  return best;
}

nats_wire::DriverBeat DriverElection::MakeBeat(bool leaving, int64_t now) {
  // Recorded for BeatDue and NextDue.
  lastBeatSent_ = now;
  nats_wire::DriverBeat beat;
  beat.workstation = workstation_;
  beat.nonce = nonce_;
  beat.stamp = stamp_;
  beat.state = leaving    ? nats_wire::DriverBeat::kLeaving
               : IsTxRx() ? nats_wire::DriverBeat::kTxRx
                          : nats_wire::DriverBeat::kRxOnly;
  beat.owner = lease_.owner;
  beat.epoch = lease_.epoch;
  beat.revision = lease_.revision;
  beat.sent = now;
  return beat;
}

wxString DriverElection::Instances(int64_t now) const {
  return InstancesText(now, started_, lease_.owner);
}

wxString DriverElection::InstancesAfterLeaving(int64_t now, unsigned successor) const {
  // This driver is left out and the successor is marked T; successor 0 marks everyone R.
  return InstancesText(now, false, successor);
}

wxString DriverElection::InstancesText(int64_t now, bool withSelf, unsigned txrx) const {
  std::vector<std::tuple<int64_t, unsigned>> living;
  if (withSelf) living.emplace_back(stamp_, workstation_);
  for (const auto& [workstation, peer] : peers_) {
    if (Alive(peer, now)) living.emplace_back(peer.stamp, workstation);
  }
  // Sorted by stamp, then workstation, giving text such as "101T,102R".
  std::sort(living.begin(), living.end());
  wxString text;
  for (const auto& [stamp, workstation] : living) {
    if (!text.empty()) text += ",";
    text += wxString::Format("%03u%c", workstation, workstation == txrx ? 'T' : 'R');
  }
  return text;
}
