/*
 * Turns the broker's tally, instance-text and replay messages into peer messages. Subscribe
 * records each wanted slot range per device and opens broker subscriptions only for a device's
 * first range. HandleTally checks each message against its subject; instance texts skip the
 * sequencer, while tallies go through a TallySequencer whose output Sequenced logs, turns into
 * replay requests via Ask, or filters by the recorded ranges and delivers. Replay answers come
 * back on reply subjects made of the inbox, a nonce, the device and the addressee, and
 * HandleReplay feeds them to the same sequencer. Tick drives the sequencer's timeouts and, for a
 * watcher, the DriverWatch judgements.
 */
#include "nats/NatsSubscriptions.h"

#include <wx/arrstr.h>

#include <algorithm>

#include "hub/Utf8Text.h"

namespace {

using namespace nats_wire;
using nats_link::SteadyMs;
using nats_link::Utf8;

}  // namespace

std::string NatsSubscriptions::ReplyPrefix() const {
  // With inbox 'I' and nonce 7 this gives 'I.replay.7.'; Ask then appends device and addressee,
  // for example 'I.replay.7.12.4'.
  return connection_.Inbox() + ".replay." + std::to_string(connection_.Nonce()) + ".";
}

natsStatus NatsSubscriptions::Open() {
  // The '>' wildcard covers every device and addressee under the prefix with a single
  // subscription.
  return connection_.Subscribe(ReplyPrefix() + ">", &replies_);
}

bool NatsSubscriptions::IsReplay(const char* subject) const {
  // Only the inbox part is compared, not the nonce.
  return subject && std::string(subject).rfind(connection_.Inbox() + ".replay.", 0) == 0;
}

void NatsSubscriptions::Subscribe(unsigned device, unsigned first, unsigned last) {
  // Ranges must lie within 1..kSlotCount with first <= last; other ranges, or a closed link, are
  // ignored silently.
  if (!connection_.IsOpen() || first < 1 || last > HubCore::kSlotCount || first > last) return;
  bool subscribe = false;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    auto& list = ranges_[device];
    // Later ranges of a device only widen what is delivered.
    subscribe = list.empty() && !subscriptions_.count(device);
    list.push_back(Range{first, last});
  }
  if (!subscribe) return;
  Subscription subscription;
  natsStatus status = NATS_OK;
  if (device == HubCore::kInternalDevice) {
    // The internal device stands for every device's instance text, and for a watcher it also
    // carries heartbeats.
    status = connection_.Subscribe(AllInstancesSubject(), &subscription.everyone);
    if (status == NATS_OK && connection_.Options().watchDrivers)
      status = connection_.Subscribe(AllBeatsSubject(), &subscription.mine);
  } else {
    // Workstation 0 gives the subject meant for everyone; the second subscription gets tallies
    // addressed to this workstation.
    status = connection_.Subscribe(TallySubject(device, 0), &subscription.everyone);
    if (status == NATS_OK) {
      status = connection_.Subscribe(TallySubject(device, connection_.Workstation()),
                                     &subscription.mine);
    }
  }
  // Subscribed once the server has it: a poll or write that follows is ordered after it.
  if (status == NATS_OK && !connection_.Flush()) status = NATS_TIMEOUT;
  // A failure is logged, but the handles are still recorded so that Unsubscribe can release what
  // was made.
  if (status != NATS_OK) {
    connection_.Log(wxString::Format("NATS refused the subscription to device %u: %s", device,
                                     nats_GetLastError(nullptr)));
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  // The lock is taken again because it was released during the broker round trip.
  subscriptions_[device] = subscription;
}

void NatsSubscriptions::Unsubscribe(unsigned device) {
  Subscription subscription;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Ranges are erased even when no subscription was recorded.
    ranges_.erase(device);
    const auto found = subscriptions_.find(device);
    if (found == subscriptions_.end()) return;
    subscription = found->second;
    subscriptions_.erase(found);
    sequencer_.Forget(device);
  }
  // Either handle may be null; both are released outside the lock.
  for (natsSubscription* sub : {subscription.everyone, subscription.mine}) {
    if (!sub) continue;
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
}

void NatsSubscriptions::HandleTally(const Subject& subject, const char* data, int size) {
  Fence fence;
  HubFrame frame;
  wxString error;
  const bool instances = subject.kind == Kind::kInstances;
  const unsigned device = instances ? HubCore::kInternalDevice : subject.device;
  // An instance frame must carry one tally whose slot is the subject's device; a tally frame's
  // workstation must match the subject's.
  if (!DecodeFenced(data, size, &fence, &frame, &error) || frame.device != device ||
      (instances && (frame.tallies.size() != 1 || frame.tallies[0].slot != subject.device)) ||
      (!instances && frame.workstation != subject.workstation)) {
    connection_.Log(
        wxString::Format("Refused tallies of device %u: %s", subject.device,
                         error.empty() ? wxString("not what their subject says") : error));
    return;
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  if (instances) {
    // A whole text each time: the latest term's last one is the one that counts.
    uint64_t& term = instanceTerms_[subject.device];
    // Older terms are dropped and equal ones accepted: with term 5 held, an epoch 4 text is
    // ignored and a second epoch 5 text replaces the first.
    if (fence.epoch < term) return;
    term = fence.epoch;
    if (connection_.Options().watchDrivers) {
      auto& text = frame.tallies[0].utf8;
      // A watcher delivers its own judgement in place of the published text.
      text = Utf8(watch_.OnPublished(subject.device, TextOfUtf8(text), SteadyMs()));
    }
    TallySequencer::Output out;
    out.deliver.push_back(std::move(frame));
    Sequenced(out);
    return;
  }
  TallySequencer::Output out;
  // The sequencer orders tallies per device and workstation and may hold them, release them or ask
  // for a replay.
  sequencer_.OnMessage(subject.device, subject.workstation, fence, std::move(frame), SteadyMs(),
                       &out);
  Sequenced(out);
}

void NatsSubscriptions::Sequenced(TallySequencer::Output& out) {
  if (out.lost)
    connection_.Log(wxString::Format("%llu tally messages were lost on the way",
                                     static_cast<unsigned long long>(out.lost)));
  // Replay requests are published while the caller still holds the lock.
  for (const TallySequencer::Ask& ask : out.ask) Ask(ask);
  for (HubFrame& frame : out.deliver) {
    // seen_ hears every released frame, even for devices that no range covers.
    seen_(frame);
    const auto ranges = ranges_.find(frame.device);
    if (ranges == ranges_.end()) continue;
    HubMessage message;
    message.kind = HubMessage::kSlotChanged;
    message.device = frame.device;
    message.workstation = frame.workstation;
    for (const auto& tally : frame.tallies) {
      // With ranges 1-8 and 20-24, slots 5 and 21 pass and slot 10 is dropped.
      const bool covered = std::any_of(
          ranges->second.begin(), ranges->second.end(),
          [&](const Range& r) { return tally.slot >= r.first && tally.slot <= r.last; });
      if (covered) message.tallies.push_back(tally);
    }
    if (!message.tallies.empty()) connection_.Deliver(message);
  }
}

void NatsSubscriptions::Ask(const TallySequencer::Ask& ask) {
  const std::string reply =
      ReplyPrefix() + std::to_string(ask.device) + "." + std::to_string(ask.request.addressee);
  connection_.PublishRequest(ReplaySubject(ask.device, connection_.Workstation()), reply,
                             EncodeReplayRequest(ask.request));
}

void NatsSubscriptions::HandleReplay(const std::string& subject, const char* data, int size) {
  // INBOX.replay.NONCE.DEVICE.ADDRESSEE
  const wxArrayString parts = wxSplit(wxString(subject), '.', '\0');
  unsigned long device = 0, addressee = 0;
  if (parts.size() < 3 || !parts[parts.size() - 2].ToULong(&device) ||
      !parts.back().ToULong(&addressee)) {
    return;
  }
  bool last = false;
  std::vector<std::string> messages;
  wxString error;
  if (!DecodeReplay(data, size, &last, &messages, &error)) {
    connection_.Log(wxString::Format("Refused a replay of device %lu: %s", device, error));
    return;
  }
  std::vector<std::pair<Fence, HubFrame>> decoded;
  for (const std::string& message : messages) {
    Fence fence;
    HubFrame frame;
    // One bad message refuses the whole replay, so the sequencer never sees a partial answer.
    if (!DecodeFenced(message.data(), message.size(), &fence, &frame, &error) ||
        frame.device != device || frame.workstation != addressee) {
      connection_.Log(wxString::Format("Refused a replay of device %lu: %s", device, error));
      return;
    }
    decoded.emplace_back(fence, std::move(frame));
  }
  // Decoding happens outside the lock; only the sequencer's work holds it.
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  TallySequencer::Output out;
  sequencer_.OnReplay(static_cast<unsigned>(device), static_cast<unsigned>(addressee),
                      std::move(decoded), last, SteadyMs(), &out);
  Sequenced(out);
}

void NatsSubscriptions::Tick(int64_t now, bool reconnected) {
  // After a reconnect the sequencer asks for what each stream missed before the regular tick.
  if (reconnected) {
    TallySequencer::Output out;
    sequencer_.OnReconnected(now, &out);
    Sequenced(out);
  }
  TallySequencer::Output out;
  sequencer_.OnTick(now, &out);
  if (connection_.Options().watchDrivers) WatchDrivers(now, &out);
  Sequenced(out);
}

int64_t NatsSubscriptions::NextDueLocked(int64_t now) const {
  // A watcher judges the drivers' silence on every turn.
  if (connection_.Options().watchDrivers) return now + nats_link::kTickMs;
  // Without a watcher, the next thing to do is the sequencer's next give-up.
  return sequencer_.NextGiveUp();
}

void NatsSubscriptions::OnBeat(unsigned device, unsigned workstation) {
  if (connection_.Options().watchDrivers) watch_.OnBeat(device, workstation, SteadyMs());
}

wxString NatsSubscriptions::Judged(unsigned device, const wxString& text) {
  if (!connection_.Options().watchDrivers) return text;
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  return watch_.OnPublished(device, text, SteadyMs());
}

void NatsSubscriptions::WatchDrivers(int64_t now, TallySequencer::Output* out) {
  // Beats missed while cut off from the cluster say nothing of the drivers.
  if (natsConnection_Status(connection_.Raw()) != NATS_CONN_STATUS_CONNECTED) {
    // While not connected the watcher forgives the silence and nothing is judged.
    watch_.Forgive(now);
    return;
  }
  for (auto& [device, text] : watch_.Due(now)) {
    HubFrame frame;
    frame.type = HubFrame::kSlotChanged;
    frame.device = HubCore::kInternalDevice;
    // Each judgement takes the same shape HandleTally accepts for instance texts: the internal
    // device, one tally, with the judged device as its slot.
    frame.tallies.push_back({device, Utf8(text)});
    out->deliver.push_back(std::move(frame));
  }
}

void NatsSubscriptions::Close() {
  for (auto& [device, subscription] : subscriptions_) {
    natsSubscription_Destroy(subscription.everyone);
    natsSubscription_Destroy(subscription.mine);
  }
  subscriptions_.clear();
  natsSubscription_Destroy(replies_);
  replies_ = nullptr;
  // With ranges cleared, a later Subscribe opens the broker subscriptions again.
  ranges_.clear();
}
