// A subscriber's side of the tally streams: puts fenced tallies in order, drops those of an
// earlier TxRx term and those seen twice, and says which ones to ask the TxRx for again when
// some went missing (a lost node, a reconnection, a slow consumer).
//
// A stream is one device's tallies to one addressee (0: everyone). Its messages are numbered
// from 1 in each term; the first message a new subscriber sees is taken as it comes. A gap holds
// the later messages back until the TxRx sends the missing ones again, or until kWaitMs passes;
// then what cannot be had any more is counted as lost and the rest goes on in order.
//
// Pure bookkeeping: no I/O, times in milliseconds passed in. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "hub/HubFrame.h"
#include "nats/NatsWire.h"

class TallySequencer {
 public:
  static constexpr int64_t kWaitMs = 1000;
  // Held messages per stream; beyond it the stream gives up waiting.
  static constexpr size_t kMaxHeld = 1024;

  struct Ask {
    unsigned device;
    nats_wire::ReplayRequest request;
  };
  // What to do after an input: frames to hand on (in order), replays to ask for.
  struct Output {
    std::vector<HubFrame> deliver;
    std::vector<Ask> ask;
    uint64_t lost = 0;  // tallies messages that will never come
  };

  void OnMessage(unsigned device, unsigned addressee, const nats_wire::Fence& fence, HubFrame frame,
                 int64_t now, Output* out);
  // The TxRx's answer to an ask: its kept messages from the one asked for, each fenced; `last`
  // is true when they reach its newest.
  void OnReplay(unsigned device, unsigned addressee,
                std::vector<std::pair<nats_wire::Fence, HubFrame>> messages, bool last, int64_t now,
                Output* out);
  // After the connection came back: every known stream asks for what it may have missed.
  void OnReconnected(int64_t now, Output* out);
  // Streams that waited long enough give up on their gap.
  void OnTick(int64_t now, Output* out);
  // When (ms) OnTick next has a stream to give up; INT64_MAX while none waits.
  int64_t NextGiveUp() const;
  // The device's streams are no longer wanted.
  void Forget(unsigned device);

 private:
  struct Stream {
    uint64_t epoch = 0;  // 0: nothing seen yet
    uint64_t next = 0;   // the number expected next
    bool waiting = false;
    int64_t askedAt = 0;
    std::map<uint64_t, HubFrame> held;  // by number, all above `next`
  };
  using Key = std::pair<unsigned, unsigned>;  // device, addressee

  // Returns whether the message went into the stream (delivered or held).
  bool Take(Stream& stream, const nats_wire::Fence& fence, HubFrame frame, Output* out);
  void Release(Stream& stream, Output* out);
  void GiveUp(Stream& stream, Output* out);
  void AskFrom(const Key& key, Stream& stream, uint64_t from, int64_t now, Output* out);

  std::map<Key, Stream> streams_;
};
