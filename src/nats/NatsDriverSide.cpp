/*
 * Runs the driver side of a NATS link. For each device this workstation drives, a DriverElection
 * decides through the lease bucket whether this instance is TxRx. Register subscribes, reads the
 * lease, listens for other drivers' heartbeats and may take the lease. After that, HandleBeat
 * feeds heartbeats in, Collect gathers due beats and election steps, and Perform runs the lease
 * writes and feeds their results back through OnPerformed. CheckMode turns each change of mode
 * into a reset or drop of per-device state plus a kModeChanged message. Tallies, names and
 * instance lists go out only while the election allows sending; otherwise Send holds them.
 */
#include "nats/NatsDriverSide.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "services/GXPClient.h"

namespace {

using namespace nats_wire;
using nats_link::kTickMs;
using nats_link::SteadyMs;
using nats_link::Utf8;

// Tallies a kept or held message carries at most: what a subscriber may have to hold back.
constexpr size_t kMaxKeptMessages = 1024;
// Caps kept tally messages at 8 MiB; TallyBatch drops the oldest when either this or the message
// count is exceeded.
constexpr size_t kMaxKeptBytes = 8 * 1024 * 1024;
// The most messages Send holds while this instance may not send; past it, the oldest is dropped.
constexpr size_t kMaxHeldMessages = 4096;
// The largest replay answer; a subscriber asks again for the rest.
constexpr size_t kMaxReplayBytes = 512 * 1024;

}  // namespace

void NatsDriverSide::Open() {
  // The bucket holds the connection's JetStream context as it is at this call; Close resets it.
  leases_ = std::make_unique<LeaseBucket>(connection_.JetStream(), connection_.Options().log);
}

int NatsDriverSide::Register(unsigned device) {
  if (!connection_.IsOpen()) return kRegisterCannotConnect;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // The entry is made at once under the lock, so a second Register of the device is refused and
    // heartbeats that arrive during the listening below reach its election.
    if (drivers_.count(device)) return kRegisterAlreadyRunning;
    drivers_[device].election = std::make_unique<DriverElection>(
        connection_.Workstation(), connection_.Nonce(), nats_link::WallMs());
  }
  natsSubscription* subscription = nullptr;
  // Every failure from here on undoes the subscription, removes the entry made above and returns
  // the given code.
  const auto refuse = [&](int result) {
    if (subscription) {
      natsSubscription_Unsubscribe(subscription);
      natsSubscription_Destroy(subscription);
    }
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    drivers_.erase(device);
    return result;
  };
  // The flush makes the broker answer the subscription before Refused is asked, since a refusal
  // arrives ahead of the flush's answer.
  if (connection_.Subscribe(DriverSubjects(device), &subscription) != NATS_OK ||
      !connection_.Flush()) {
    connection_.Log(wxString::Format("NATS refused this workstation as a driver of device %u: %s",
                                     device, nats_GetLastError(nullptr)));
    return refuse(kRegisterCannotConnect);
  }
  // The broker's permissions say who may drive the device: for the others driver mode is off.
  if (connection_.Refused(DriverSubjects(device))) {
    connection_.Log(wxString::Format("This workstation may not be a driver of device %u", device));
    return refuse(kRegisterDriverModeDisabled);
  }
  if (!store_.MakeBucket()) {
    return refuse(store_.BucketRefused() ? kRegisterDriverModeDisabled : kRegisterCannotConnect);
  }
  // The cell, then the others' heartbeats: a living owner is heard within a beat or two.
  const int64_t giveUp = SteadyMs() + 5000;
  LeaseCell cell;
  // Only an unavailable store is retried, every 100 ms; a missing cell is a finished read with
  // exists false.
  while (leases_->Read(device, &cell) != LeaseStore::kDone) {
    if (SteadyMs() > giveUp) {
      connection_.Log(wxString::Format("The TxRx lease of device %u cannot be read", device));
      return refuse(kRegisterCannotConnect);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // With no cell there is no one to listen for. With one, the loop waits in kTickMs steps and
  // takes the lock only for each check, so HandleBeat can feed beats to the election in between.
  if (cell.exists) {
    const int64_t start = SteadyMs();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      std::lock_guard<std::mutex> lock(connection_.Mutex());
      DriverElection& election = *drivers_.at(device).election;
      const int64_t now = SteadyMs();
      // Another process of this workstation was heard: listening stops and the registration is
      // refused below.
      if (election.HeardTwin()) break;
      const bool listened = now - start >= DriverElection::kListenMs;
      // After kListenMs, listening stops as soon as the election would not take the lease; at
      // kSilentMs it stops regardless.
      if (listened && !election.ShouldTakeAtStart(cell, now)) break;
      if (now - start >= DriverElection::kSilentMs) break;
    }
  }
  bool take = false;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    DriverElection& election = *drivers_.at(device).election;
    if (election.HeardTwin()) return refuse(kRegisterAlreadyRunning);
    take = election.ShouldTakeAtStart(cell, SteadyMs());
  }
  LeaseCell after = cell;
  LeaseStore::Result result = LeaseStore::kDone;
  // Success or a conflict ends the loop; only an unavailable store is retried, until the deadline.
  while (take) {
    result = SwapLease(leases_.get(), device, LeaseExpectation::Of(cell), connection_.Workstation(),
                       false, &after);
    if (result != LeaseStore::kUnavailable) break;
    if (SteadyMs() > giveUp) {
      connection_.Log(wxString::Format("The TxRx lease of device %u cannot be written", device));
      return refuse(kRegisterCannotConnect);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  subscriptions_[device] = subscription;
  Driver& driver = drivers_.at(device);
  const int64_t now = SteadyMs();
  if (take) {
    // After a take, the election gets the swap's outcome; otherwise it gets the cell as read.
    driver.election->OnPerformed(result, after, now);
  } else {
    driver.election->OnCell(cell, now);
  }
  driver.election->Start(now);
  // Set to the opposite of the mode, so the CheckMode below always reports the starting mode.
  driver.reportedTxRx = !driver.election->IsTxRx();  // so that CheckMode tells the driver
  CheckMode(device, driver,
            driver.election->IsTxRx() ? "it registered and no living driver held the lease" : "");
  connection_.Wake().notify_all();
  return kRegisterOk;
}

int NatsDriverSide::Mode(unsigned device) {
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto found = drivers_.find(device);
  // A device that is not registered, or whose election has not started, answers
  // kDriverModeJustStarted.
  if (found == drivers_.end() || !found->second.election->Started()) return kDriverModeJustStarted;
  return found->second.election->IsTxRx() ? kDriverModeTxRx : kDriverModeRxOnly;
}

bool NatsDriverSide::SetMode(unsigned device, int mode) {
  if (mode != kDriverModeTxRx && mode != kDriverModeRxOnly) return false;
  LeaseExpectation expected;
  unsigned owner = 0;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    const auto found = drivers_.find(device);
    if (found == drivers_.end() || !found->second.election->Started()) return false;
    Driver& driver = found->second;
    const bool txrx = driver.election->IsTxRx();
    // Asking for the mode already held changes nothing and succeeds.
    if ((mode == kDriverModeTxRx) == txrx) {
      // Nothing changes; the driver is told its mode as the hub does.
      HubMessage message;
      message.kind = HubMessage::kModeChanged;
      message.device = device;
      message.mode = mode;
      connection_.Deliver(message);
      return true;
    }
    if (mode == kDriverModeTxRx) {
      owner = connection_.Workstation();  // from whoever holds it
    } else {
      // Giving the lease up expects the cell to still be the lease this instance holds, and names
      // the election's chosen successor as owner.
      expected = LeaseExpectation::Of(driver.election->Lease());
      owner = driver.election->Successor(SteadyMs());
    }
    // busy keeps Collect from scheduling an election step for this device while the swap runs
    // outside the lock.
    driver.busy = true;
  }
  LeaseCell cell;
  // The swap runs without the lock, because it may wait on the broker up to the request timeout.
  const LeaseStore::Result result = SwapLease(leases_.get(), device, expected, owner, false, &cell);
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  Driver& driver = drivers_.at(device);
  driver.busy = false;
  const int64_t now = SteadyMs();
  driver.election->OnPerformed(result, cell, now);
  CheckMode(
      device, driver,
      mode == kDriverModeTxRx ? "this workstation asked for it" : "this workstation gave it up");
  // Say so at once: the old TxRx steps down on hearing of the new term.
  PublishBeat(device, driver, false, now);
  // The outcome may change when the worker is next due.
  connection_.DueBy(NextDueLocked(now));
  if (result != LeaseStore::kDone) {
    connection_.Log(wxString::Format("Device %u stays %s: the TxRx lease could not be changed",
                                     device, driver.election->IsTxRx() ? "TxRx" : "RxOnly"));
  }
  // False when the swap conflicted or the store was unavailable; the mode then stays whatever the
  // election says.
  return result == LeaseStore::kDone;
}

void NatsDriverSide::CheckMode(unsigned device, Driver& driver, const wxString& why) {
  const bool txrx = driver.election->IsTxRx();
  // Acts only when the mode differs from the one last reported.
  if (txrx == driver.reportedTxRx) return;
  driver.reportedTxRx = txrx;
  const LeaseCell& lease = driver.election->Lease();
  if (!why.empty()) {
    const auto term = static_cast<unsigned long long>(lease.epoch);
    connection_.Log(lease.owner == 0
                        ? wxString::Format("Device %u: no driver is TxRx now (term %llu): %s",
                                           device, term, why)
                        : wxString::Format("Device %u: workstation %u is TxRx now (term %llu): %s",
                                           device, lease.owner, term, why));
  }
  if (txrx) {
    // A new term: the counters and what is kept for replays begin again.
    driver.term = driver.election->Lease().epoch;
    driver.seq.clear();
    driver.kept.clear();
    driver.keptBytes = 0;
    driver.instancesSent = false;
    // Tallies for everyone, mirrored while RxOnly (see Saw), are written to the bucket by the new
    // TxRx.
    for (const auto& [slot, text] : driver.mirror) store_.StoreLater(SlotKey(device, slot), text);
    driver.mirror.clear();
  } else {
    if (!driver.held.empty()) {
      connection_.Log(
          wxString::Format("Dropped %zu messages of device %u held while this instance was not "
                           "sure to be TxRx",
                           driver.held.size(), device));
    }
    driver.held.clear();
    store_.DropDevice(device);
  }
  HubMessage message;
  message.kind = HubMessage::kModeChanged;
  message.device = device;
  message.mode = txrx ? kDriverModeTxRx : kDriverModeRxOnly;
  connection_.Deliver(message);
}

bool NatsDriverSide::PublishInstances(unsigned device, const Driver& driver,
                                      const wxString& instances) {
  HubFrame frame;
  frame.type = HubFrame::kSlotChanged;
  // The instance list travels as a slot change of the internal device, whose single tally is this
  // device's list.
  frame.device = HubCore::kInternalDevice;
  frame.tallies.push_back({device, Utf8(instances)});
  std::string body;
  if (!EncodeBody(frame, &body)) return false;
  Output output;
  output.subject = InstancesSubject(device);
  // Always sequence 1 of the term, and it is not kept for replays.
  output.data = EncodeFenced(Fence{driver.term, 1}, body);
  output.key = SlotKey(HubCore::kInternalDevice, device);
  output.value = Utf8(instances);
  Publish(output);
  return true;
}

void NatsDriverSide::PublishBeat(unsigned device, Driver& driver, bool leaving, int64_t now) {
  connection_.Publish(BeatSubject(device, connection_.Workstation()),
                      EncodeBeat(driver.election->MakeBeat(leaving, now)));
}

void NatsDriverSide::Send(Driver& driver, Output output) {
  // While the election allows sending, the output goes out at once.
  if (driver.election->MaySend(SteadyMs())) {
    Publish(output);
    return;
  }
  // Not sure to be TxRx any more: held until the lease is confirmed, dropped if it is not.
  if (driver.held.size() >= kMaxHeldMessages) {
    driver.held.pop_front();
    if (driver.held.size() == kMaxHeldMessages - 1) {
      connection_.Log("Too many messages held: the oldest go");
    }
  }
  driver.held.push_back(std::move(output));
  // The worker turns again within kTickMs to send or drop what is held.
  connection_.DueBy(SteadyMs() + kTickMs);
}

void NatsDriverSide::Publish(const Output& output) {
  // An Output may carry a message, a key-value write or both; empty parts are skipped.
  if (!output.subject.empty()) connection_.Publish(output.subject, output.data);
  if (!output.key.empty()) store_.StoreLater(output.key, output.value);
}

bool NatsDriverSide::TallyBatch(unsigned device, unsigned workstation,
                                std::vector<HubMessage::Tally> all) {
  HubFrame frame;
  frame.tallies = std::move(all);
  // Tallies whose slots fall outside 1..kSlotCount are dropped; if none remain, nothing is sent.
  const auto outside = [](const HubMessage::Tally& t) {
    return t.slot < 1 || t.slot > HubCore::kSlotCount;
  };
  frame.tallies.erase(std::remove_if(frame.tallies.begin(), frame.tallies.end(), outside),
                      frame.tallies.end());
  if (frame.tallies.empty()) return false;
  frame.type = HubFrame::kSlotChanged;
  frame.device = device;
  frame.workstation = workstation;
  // Cut into messages that each fit a frame; nothing goes when one tally cannot.
  std::vector<std::string> bodies;
  wxString error;
  size_t failed = 0;
  // On failure, `failed` is the index of the tally that could not fit a frame.
  if (!EncodeBodies(frame, &bodies, &error, &failed)) {
    connection_.Log(wxString::Format("A tally of slot %u of device %u cannot be sent: %s",
                                     frame.tallies[failed].slot, device, error));
    return false;
  }
  // Encoding happens before the lock; only numbering and sending take it.
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto found = drivers_.find(device);
  if (found == drivers_.end() || !found->second.election->IsTxRx()) return false;
  Driver& driver = found->second;
  for (const std::string& body : bodies) {
    Output output;
    output.subject = TallySubject(device, workstation);
    // Each addressee has its own sequence within the term: if workstation 3's sequence stood at 5,
    // this message is 6, and the kept copy carries the same number for replays.
    output.data = EncodeFenced(Fence{driver.term, ++driver.seq[workstation]}, body);
    driver.kept.push_back(Kept{workstation, driver.seq[workstation], output.data});
    driver.keptBytes += output.data.size();
    // The oldest kept messages go first, until both the count limit and the byte limit hold.
    while (driver.kept.size() > kMaxKeptMessages || driver.keptBytes > kMaxKeptBytes) {
      driver.keptBytes -= driver.kept.front().data.size();
      driver.kept.pop_front();
    }
    Send(driver, std::move(output));
  }
  // Workstation 0 means everyone: these tallies are also written to their slot keys, after the
  // messages.
  if (workstation == 0) {
    for (const auto& tally : frame.tallies) {
      Output output;
      output.key = SlotKey(device, tally.slot);
      output.value = tally.utf8;
      Send(driver, std::move(output));
    }
  }
  return true;
}

bool NatsDriverSide::SetName(unsigned device, unsigned index, const wxString& name) {
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto found = drivers_.find(device);
  if (found == drivers_.end() || !found->second.election->IsTxRx()) return false;
  Output output;
  // Names are only written to the bucket; no message is sent.
  output.key = NameKey(device, index);
  output.value = Utf8(name);
  Send(found->second, std::move(output));
  return true;
}

bool NatsDriverSide::SendAsAnyTxRx(Output output) {
  // The first TxRx device found in drivers_ sends the output; false when this workstation is TxRx
  // for none.
  for (auto& [device, driver] : drivers_) {
    if (driver.election->IsTxRx()) {
      Send(driver, std::move(output));
      return true;
    }
  }
  return false;
}

void NatsDriverSide::Saw(const HubFrame& frame) {
  const auto driver = drivers_.find(frame.device);
  // Only tallies for everyone, on devices registered here, are mirrored; CheckMode writes them out
  // if this instance becomes TxRx.
  if (frame.workstation == 0 && driver != drivers_.end()) {
    for (const auto& tally : frame.tallies) driver->second.mirror[tally.slot] = tally.utf8;
  }
}

void NatsDriverSide::HandleRequest(const Subject& subject, const char* data, int size) {
  HubFrame frame;
  wxString error;
  const auto expected = subject.kind == Kind::kWrite ? HubFrame::kWrite : HubFrame::kPoll;
  // The frame's type must match the subject's kind, and its device the subject's device, so one
  // request cannot pass as another.
  if (!HubFrame::Decode(data, size, &frame, &error) || frame.type != expected ||
      frame.device != subject.device) {
    connection_.Log(wxString::Format(
        "Refused a message from workstation %u to device %u: %s", subject.workstation,
        subject.device, error.empty() ? wxString("not what its subject says") : error));
    return;
  }
  HubMessage message;
  message.device = subject.device;
  message.workstation = subject.workstation;
  if (subject.kind == Kind::kWrite) {
    message.kind = HubMessage::kSlotWritten;
    message.slot = frame.slot;
    message.text = frame.text;
    // Bad slots and bad ranges drop the request without logging.
    if (frame.slot < 1 || frame.slot > HubCore::kSlotCount) return;
  } else {
    message.kind = HubMessage::kPoll;
    message.poll = frame.poll;
    message.first = frame.first;
    message.last = frame.last;
    if (frame.first < 1 || frame.last > HubCore::kSlotCount || frame.first > frame.last) {
      return;
    }
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto driver = drivers_.find(subject.device);
  // Requests reach the peer only once the device's election has started.
  if (driver != drivers_.end() && driver->second.election->Started()) {
    connection_.Deliver(message);
  }
}

void NatsDriverSide::HandleBeat(const Subject& subject, const char* data, int size,
                                const std::function<void()>& unheard) {
  DriverBeat beat;
  beat.workstation = subject.workstation;
  wxString error;
  if (!DecodeBeat(data, size, &beat, &error)) {
    connection_.Log(wxString::Format("Refused a heartbeat of workstation %u for device %u: %s",
                                     subject.workstation, subject.device, error));
    return;
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto found = drivers_.find(subject.device);
  // A beat for a device not registered here goes to the caller's `unheard`.
  if (found == drivers_.end()) {
    unheard();
    return;
  }
  const int64_t now = SteadyMs();
  // Beats are fed in even before the election starts, so Register's listening hears them; mode
  // changes are checked only after it starts.
  found->second.election->OnBeat(beat, now);
  if (found->second.election->Started()) {
    CheckMode(subject.device, found->second,
              wxString::Format("heard from workstation %u", subject.workstation));
    // A new driver, a later term or one leaving may bring the worker's next turn forward.
    connection_.DueBy(NextDueLocked(now));
  }
}

void NatsDriverSide::HandleReplayRequest(const Subject& subject, const char* data, int size,
                                         const char* reply) {
  ReplayRequest request;
  wxString error;
  // A request without a reply subject, or one that does not decode, gets no answer.
  if (!reply || !DecodeReplayRequest(data, size, &request, &error)) return;
  // A workstation may have again what was for everyone or for itself, nothing else.
  if (request.addressee != 0 && request.addressee != subject.workstation) return;
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto found = drivers_.find(subject.device);
  // Only an instance that may send as TxRx answers replays.
  if (found == drivers_.end() || !found->second.election->MaySend(SteadyMs())) return;
  Driver& driver = found->second;
  // Asked about an earlier term: all of this one is new to the asker.
  const uint64_t from = request.epoch < driver.term ? 1 : request.from;
  // A term later than this instance's is unknown here, so there is no answer.
  if (request.epoch > driver.term) return;
  std::vector<std::string> messages;
  size_t bytes = 0;
  bool last = true;
  for (const Kept& kept : driver.kept) {
    if (kept.addressee != request.addressee || kept.seq < from) continue;
    // At kMaxReplayBytes the answer stops and is marked as not the last.
    if (bytes + kept.data.size() > kMaxReplayBytes) {
      last = false;
      break;
    }
    bytes += kept.data.size();
    messages.push_back(kept.data);
  }
  connection_.Publish(reply, EncodeReplay(last, messages));
}

void NatsDriverSide::Collect(int64_t now, Due* due) {
  for (auto& [device, driver] : drivers_) {
    DriverElection& election = *driver.election;
    if (!election.Started()) continue;
    // Beats and election steps are only gathered here; Perform sends and runs them later.
    if (election.BeatDue(now)) {
      due->beats.emplace_back(BeatSubject(device, connection_.Workstation()),
                              EncodeBeat(election.MakeBeat(false, now)));
    }
    LeaseCell seen;
    const DriverElection::Step step = election.Next(now, &seen);
    // A step is not scheduled while the device is busy, so one device never has two lease writes
    // in flight.
    if (step != DriverElection::Step::kNothing && !driver.busy) {
      driver.busy = true;
      due->steps.push_back(Due::Step{device, step, seen});
    }
    if (!election.MaySend(now)) continue;
    // Once sending is allowed, held messages go out in the order they were held.
    while (!driver.held.empty()) {
      Publish(driver.held.front());
      driver.held.pop_front();
    }
    const wxString instances = election.Instances(now);
    // The instance list goes out when it has not been sent in this term or when it has changed; if
    // encoding fails, it is tried again next turn.
    if ((!driver.instancesSent || instances != driver.instances) &&
        PublishInstances(device, driver, instances)) {
      driver.instances = instances;
      driver.instancesSent = true;
    }
  }
}

// The earliest time any started election is due; held messages or an unsent instance list bring it
// forward to the next tick. kNever when no election has started.
int64_t NatsDriverSide::NextDueLocked(int64_t now) {
  int64_t due = nats_link::kNever;
  for (auto& [device, driver] : drivers_) {
    DriverElection& election = *driver.election;
    if (!election.Started()) continue;
    due = std::min(due, election.NextDue(now));
    if (!election.MaySend(now)) continue;
    // What Collect sends once the TxRx may send: at the next turn, as before.
    if (!driver.held.empty() || !driver.instancesSent ||
        election.Instances(now) != driver.instances) {
      due = std::min(due, now + kTickMs);
    }
  }
  return due;
}

void NatsDriverSide::Perform(const Due& due) {
  for (const auto& [subject, data] : due.beats) connection_.Publish(subject, data);
  for (const Due::Step& step : due.steps) {
    LeaseCell cell;
    // Runs without the lock; the result and the cell read back are given to the election under it.
    const LeaseStore::Result result = DriverElection::Perform(
        leases_.get(), step.device, connection_.Workstation(), step.step, step.seen, &cell);
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    Driver& driver = drivers_.at(step.device);
    driver.busy = false;
    driver.election->OnPerformed(result, cell, SteadyMs(), step.step);
    CheckMode(step.device, driver,
              step.step == DriverElection::Step::kTakeOver
                  ? wxString::Format("its TxRx, workstation %u, was not heard", step.seen.owner)
                  : wxString("the lease in the bucket says so"));
    // A kCheck step only confirms the lease; any other step that succeeded is announced at once by
    // a beat.
    if (result == LeaseStore::kDone && step.step != DriverElection::Step::kCheck) {
      // Tell the others of the new term, or the confirmed lease, at once.
      PublishBeat(step.device, driver, false, SteadyMs());
    }
  }
}

void NatsDriverSide::HandOver() {
  std::vector<std::pair<unsigned, LeaseCell>> handovers;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    for (auto& [device, driver] : drivers_) {
      // Only devices this instance is TxRx for are handed over; their leases are noted under the
      // lock and written afterwards.
      if (driver.election->IsTxRx()) handovers.emplace_back(device, driver.election->Lease());
    }
  }
  // A TxRx leaving hands over to the longest-registered other driver at once, rather than
  // letting it wait for the silence, and says who is left.
  for (const auto& [device, seen] : handovers) {
    unsigned successor = 0;
    {
      std::lock_guard<std::mutex> lock(connection_.Mutex());
      Driver& driver = drivers_.at(device);
      const int64_t now = SteadyMs();
      successor = driver.election->Successor(now);
      if (driver.election->MaySend(now)) {
        // The instance list without this instance goes out before the lease moves, while this
        // instance may still send.
        PublishInstances(device, driver, driver.election->InstancesAfterLeaving(now, successor));
      }
    }
    LeaseCell cell;
    const LeaseStore::Result result =
        SwapLease(leases_.get(), device, LeaseExpectation::Of(seen), successor, false, &cell);
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    drivers_.at(device).election->OnPerformed(result, cell, SteadyMs());
  }
}

void NatsDriverSide::SayLeaving() {
  // The leaving beat names the new term, so the successor needs no silence to know it.
  for (auto& [device, driver] : drivers_) {
    if (!driver.election->Started()) continue;
    PublishBeat(device, driver, true, SteadyMs());
  }
}

void NatsDriverSide::Close() {
  // Frees each subscription, then the lease bucket and every driver's state.
  for (auto& [device, subscription] : subscriptions_) natsSubscription_Destroy(subscription);
  subscriptions_.clear();
  leases_.reset();
  drivers_.clear();
}
