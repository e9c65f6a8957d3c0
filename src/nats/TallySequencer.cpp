/*
 * Keeps one Stream per device and addressee in streams_; a stream is created by its first
 * OnMessage, and OnReplay ignores streams not yet known. Take delivers the expected number, holds
 * later ones and drops earlier ones; Release then drains the held run that has become contiguous.
 * AskFrom emits a replay request and marks the stream as waiting, which ends at the next OnReplay
 * or when OnTick finds kWaitMs passed. GiveUp skips every gap, counting the missing numbers as
 * lost. The caller sends each Ask, hands on each delivered frame, and should call OnTick by
 * NextGiveUp.
 */
#include "nats/TallySequencer.h"

#include <algorithm>

void TallySequencer::OnMessage(unsigned device, unsigned addressee, const nats_wire::Fence& fence,
                               HubFrame frame, int64_t now, Output* out) {
  const Key key(device, addressee);
  Stream& stream = streams_[key];
  if (fence.epoch < stream.epoch) return;  // a TxRx that has been replaced
  // The first message is taken at any number: seq 40 is delivered and 41 is expected next.
  if (stream.epoch == 0) {
    // What came before this subscriber was there is none of its business.
    stream.epoch = fence.epoch;
    stream.next = fence.seq + 1;
    out->deliver.push_back(std::move(frame));
    return;
  }
  // A newer term first flushes the old term's held messages, then expects its own numbering from
  // 1. A new-term seq 3 is therefore held, and a replay is asked from 1.
  if (fence.epoch > stream.epoch) {
    GiveUp(stream, out);
    stream.epoch = fence.epoch;
    stream.next = 1;
  }
  Take(stream, fence, std::move(frame), out);
  // Only one ask is outstanding per stream. Past kMaxHeld the stream stops waiting and flushes
  // instead.
  if (stream.held.size() > kMaxHeld) {
    GiveUp(stream, out);
  } else if (!stream.held.empty() && !stream.waiting) {
    AskFrom(key, stream, stream.next, now, out);
  }
}

void TallySequencer::OnReplay(unsigned device, unsigned addressee,
                              std::vector<std::pair<nats_wire::Fence, HubFrame>> messages,
                              bool last, int64_t now, Output* out) {
  const Key key(device, addressee);
  const auto found = streams_.find(key);
  if (found == streams_.end()) return;
  Stream& stream = found->second;
  stream.waiting = false;
  bool progressed = false;
  for (auto& [fence, frame] : messages) {
    if (fence.epoch < stream.epoch) continue;
    if (fence.epoch > stream.epoch) {
      GiveUp(stream, out);
      stream.epoch = fence.epoch;
      stream.next = 1;
    }
    // For example, with next 5 and the first kept message at 8, three are counted lost and 8
    // becomes next.
    if (fence.seq > stream.next) {
      // The TxRx keeps no older ones: those are gone.
      out->lost += fence.seq - stream.next;
      stream.next = fence.seq;
    }
    const uint64_t before = stream.next;
    Take(stream, fence, std::move(frame), out);
    progressed = progressed || stream.next != before;
  }
  // A reply that moved nothing forward would only repeat the same ask, so the stream gives up
  // instead.
  if (!last && progressed) {
    AskFrom(key, stream, stream.next, now, out);
  } else {
    GiveUp(stream, out);
  }
}

void TallySequencer::OnReconnected(int64_t now, Output* out) {
  for (auto& [key, stream] : streams_) {
    // Messages sent while disconnected were never seen, so each stream asks from its next number
    // even without a known gap.
    if (stream.epoch != 0 && !stream.waiting) AskFrom(key, stream, stream.next, now, out);
  }
}

void TallySequencer::OnTick(int64_t now, Output* out) {
  for (auto& [key, stream] : streams_) {
    if (stream.waiting && now - stream.askedAt >= kWaitMs) GiveUp(stream, out);
  }
}

int64_t TallySequencer::NextGiveUp() const {
  int64_t next = INT64_MAX;
  for (const auto& [key, stream] : streams_) {
    if (stream.waiting) next = std::min(next, stream.askedAt + kWaitMs);
  }
  return next;
}

void TallySequencer::Forget(unsigned device) {
  for (auto it = streams_.begin(); it != streams_.end();) {
    // Erases every addressee's stream for the device.
    it = it->first.first == device ? streams_.erase(it) : std::next(it);
  }
}

bool TallySequencer::Take(Stream& stream, const nats_wire::Fence& fence, HubFrame frame,
                          Output* out) {
  if (fence.seq < stream.next) return false;  // seen already
  if (fence.seq > stream.next) {
    stream.held.emplace(fence.seq, std::move(frame));
    return true;
  }
  out->deliver.push_back(std::move(frame));
  ++stream.next;
  Release(stream, out);
  return true;
}

void TallySequencer::Release(Stream& stream, Output* out) {
  // The held map is ordered, so the loop looks only at its smallest number. An entry equal to next
  // is delivered; one below next was already delivered and is dropped.
  for (auto first = stream.held.begin(); first != stream.held.end() && first->first <= stream.next;
       first = stream.held.begin()) {
    if (first->first == stream.next) {
      out->deliver.push_back(std::move(first->second));
      ++stream.next;
    }
    stream.held.erase(first);
  }
}

void TallySequencer::GiveUp(Stream& stream, Output* out) {
  stream.waiting = false;
  // With next 5 and held {7, 8, 10}: 2 lost, 7 and 8 delivered, next 9; then 1 lost, 10 delivered,
  // next 11. That is 3 lost in total.
  while (!stream.held.empty()) {
    const uint64_t first = stream.held.begin()->first;
    if (first > stream.next) {
      out->lost += first - stream.next;
      stream.next = first;
    }
    Release(stream, out);
  }
}

void TallySequencer::AskFrom(const Key& key, Stream& stream, uint64_t from, int64_t now,
                             Output* out) {
  Ask ask;
  ask.device = key.first;
  ask.request.epoch = stream.epoch;
  ask.request.addressee = key.second;
  ask.request.from = from;
  out->ask.push_back(ask);
  stream.waiting = true;
  stream.askedAt = now;
}
