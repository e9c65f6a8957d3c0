// What a driver on a TCP link is to believe of its mode: the hub's word, except that a TxRx
// holds back (reports RxOnly, and so publishes nothing) while the hub's newest ping is older than
// kHoldBackMs and the device has another driver the hub could have made TxRx meanwhile.
//
// A plain state machine: it keeps no clock and no lock. Every call that judges age is given
// `seen`, the time (the hub's steady clock, in ms) until which the link has read everything the
// hub sent; the link guards it with its lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "hub/HubMessage.h"

class HoldBack {
 public:
  // A driver whose newest ping from the hub is older than this holds back rather than go on as
  // TxRx when the hub may have replaced it. Shorter than HubCore::kDriverAnswerMs, so it stops
  // before another driver takes over. A driver the hub could not replace (its device had no
  // other driver at that ping) goes on: holding back would only drop its work.
  static constexpr int64_t kHoldBackMs = 800;

  // A new connection: no mode, no ping, nothing told.
  void Reset();
  // The connection is gone: the hub's modes no longer hold (the peer's are kept).
  void ForgetModes() { modes_.clear(); }

  // The hub said the driver's mode of `device` is `mode`.
  void NoteMode(unsigned device, int mode) { modes_[device] = mode; }
  // A ping stamped `stamp`, when the device had `standbys` other drivers. Pings read late carry
  // old stamps: only one sent after the hub would have replaced this driver ends a hold.
  void NotePing(int64_t stamp, unsigned standbys, int64_t seen);

  // The mode the peer is to see of `device`: the hub's (kDriverModeJustStarted when it said
  // none), but RxOnly for a TxRx that holds back.
  int Reported(unsigned device, int64_t seen);
  // A kModeChanged for every device whose reported mode moved since the peer was last told;
  // the peer counts as told of them.
  std::vector<HubMessage> Retell(int64_t seen);
  // When (the hub's clock, ms) a hold-back would begin if no newer ping came; false while none
  // can: holding already, no mode, no ping yet, or nobody to be replaced by.
  bool Due(int64_t* when) const;

 private:
  // Whether the pings are too old to go on as TxRx at `seen`; begins a hold.
  bool Held(int64_t seen);

  std::map<unsigned, int> modes_;  // by device, as the hub last reported
  std::map<unsigned, int> told_;   // by device, the mode the peer was last told
  int64_t newestPing_ = 0;         // newest stamp of the hub's pings; 0: none yet
  unsigned standbys_ = 0;          // other drivers of the device, as of that ping
  bool holding_ = false;
  int64_t resumeAfter_ = 0;  // while holding, only a fresh ping stamped later ends it
};
