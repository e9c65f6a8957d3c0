/*
 * Keeps the hub's shared state: the attached peers, each device's drivers, its TxRx driver and
 * stored slot texts, and the slot-range subscriptions. The methods that take mutex_ call unlocked
 * helpers such as Answers, Refuse, SetTxRx, Publish and Send, which expect that lock held.
 * Outgoing messages go through Send to each peer's Deliver while the lock is held. A driver
 * registers for a device, and the first registered becomes TxRx. CheckDrivers pings every driver
 * and Pong records the answers, so a silent TxRx is replaced. Tallies from the TxRx are stored and
 * fanned out to the subscribers whose ranges cover them.
 */
#include "hub/HubCore.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "base/LogText.h"
#include "hub/Utf8Text.h"
#include "services/GXPClient.h"

namespace {

// The reason logged for refused registrations, master or crash command writes, and name changes.
const char* const kNotProven = "the connection is not proven to run as the station's driver user";

// The command slots whose writes act on the writer's rights as a master.
constexpr unsigned kMasterCommandSlot = 1;
constexpr unsigned kCrashCommandSlot = 7;

}  // namespace

HubCore::HubCore(const Installation& installation)
    : installation_(installation),
      names_(kInternalDevice, installation.workstations),
      routers_(installation.routers) {}

void HubCore::SetLog(LogFunction log) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_ = std::move(log);
}

// Milliseconds since the steady clock's epoch; the epoch is arbitrary, so only differences between
// two readings mean anything.
int64_t HubCore::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every timing judgement (answering, pongs, registration, mode requests, checks) reads clock_, so
// the function set here decides what "now" is for all of them.
void HubCore::SetClock(ClockFunction clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

// Before the first check, or when the last check is more than kLateCheckMs old, the hub itself was
// not running, so silence proves nothing and every peer answers. Otherwise a peer answers when
// heard within kDriverAnswerMs; an unknown peer does not.
bool HubCore::Answers(PeerId peer, int64_t now) const {
  if (!checking_ || now - lastCheck_ > kLateCheckMs) return true;
  const auto found = peers_.find(peer);
  return found != peers_.end() && now - found->second.heard <= kDriverAnswerMs;
}

// Walks drivers in registration order, skipping `leaving`, and returns the first that answers.
// With `anyone` it falls back to the first silent one, and returns 0 when no other driver exists.
// Example: drivers [3,5,8], leaving 3, 5 silent, 8 answering gives 8; with 8 silent too and
// `anyone`, 5.
HubCore::PeerId HubCore::Successor(const Device& entry, PeerId leaving, int64_t now,
                                   bool anyone) const {
  PeerId fallback = 0;
  for (PeerId driver : entry.drivers) {
    if (driver == leaving) continue;
    if (Answers(driver, now)) return driver;
    if (anyone && fallback == 0) fallback = driver;
  }
  return fallback;
}

void HubCore::Ping(PeerId peer, const Device& entry, int64_t now) const {
  HubMessage ping;
  ping.kind = HubMessage::kPing;
  ping.stamp = now;
  // The other drivers of the device. entry.drivers holds at least this peer, because callers ping
  // only listed drivers, so the subtraction cannot wrap.
  ping.standbys = static_cast<unsigned>(entry.drivers.size() - 1);
  Send(peer, ping);
}

void HubCore::CheckDrivers() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // A gap longer than kLateCheckMs since the last check means the hub stalled. Resetting every
  // heard time to now keeps that stall from counting against any driver in the handover loop
  // below.
  const bool late = checking_ && now - lastCheck_ > kLateCheckMs;
  if (late) {
    for (auto& entry : peers_) entry.second.heard = now;
    if (log_) {
      log_(wxString::Format("The hub did not run for %lld ms: no driver is judged by that silence",
                            static_cast<long long>(now - lastCheck_)));
    }
  }
  // Set before the loop so Answers inside it judges drivers by their heard times, instead of
  // treating this check as the first or a late one.
  checking_ = true;
  lastCheck_ = now;
  for (auto& [number, device] : devices_) {
    if (device.txrx == 0 || Answers(device.txrx, now)) continue;
    // With anyone false, a TxRx is never handed to another silent driver; a silent TxRx stays
    // until some other driver answers.
    const PeerId next = Successor(device, device.txrx, now, false);
    if (next == 0) continue;  // nobody to hand over to: the silent one may yet come back
    if (log_) {
      log_(wxString::Format(
          "Device %u: the TxRx driver of workstation %u has not answered for %lld ms; "
          "workstation %u is TxRx now",
          number, peers_.at(device.txrx).workstation,
          static_cast<long long>(now - peers_.at(device.txrx).heard), peers_.at(next).workstation));
    }
    // The silent one hears RxOnly before its next ping.
    SetTxRx(number, next);
    // Republished so the instance list shows the new TxRx.
    PublishInstances(number);
  }
  for (const auto& [number, device] : devices_) {
    // Every driver of every device is pinged, the new TxRx included; their pongs come back through
    // Pong.
    for (PeerId driver : device.drivers) Ping(driver, device, now);
  }
}

// The stamp echoes the ping's stamp. Taking the max keeps heard from moving back. Example: heard
// 1000 and a late pong to an older ping stamped 900 leaves heard at 1000.
void HubCore::Pong(PeerId peer, int64_t stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = peers_.find(peer);
  if (found == peers_.end()) return;
  // A stamp from the future proves nothing beyond now.
  const int64_t heard = std::min(stamp, clock_());
  found->second.heard = std::max(found->second.heard, heard);
}

// Always returns false so callers can `return Refuse(...)`. An unknown peer is logged as
// workstation 0.
bool HubCore::Refuse(PeerId peer, const wxString& what, const wxString& why) const {
  if (log_) {
    const auto found = peers_.find(peer);
    const unsigned workstation = found == peers_.end() ? 0 : found->second.workstation;
    log_(wxString::Format("Refused %s from workstation %u: %s", what, workstation, why));
  }
  return false;
}

// The first device whose driver list holds the peer, or 0 when it drives none.
unsigned HubCore::DrivenDevice(PeerId peer) const {
  for (const auto& [number, device] : devices_) {
    if (std::find(device.drivers.begin(), device.drivers.end(), peer) != device.drivers.end()) {
      return number;
    }
  }
  return 0;
}

bool HubCore::IsAnyTxRx(PeerId peer) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [peer](const auto& entry) { return entry.second.txrx == peer; });
}

// Ids come from a counter that only grows, so a closed peer's id is never handed out again. heard
// starts at 0 until the peer registers as a driver.
HubCore::PeerId HubCore::Attach(HubPeer* peer, unsigned workstation, bool proven) {
  std::lock_guard<std::mutex> lock(mutex_);
  const PeerId id = nextPeer_++;
  peers_[id] = Peer{peer, workstation, 0, proven};
  return id;
}

void HubCore::Detach(PeerId peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = peers_.find(peer);
  // Read before the erase because the log below still names the leaving workstation.
  const unsigned workstation = self == peers_.end() ? 0 : self->second.workstation;
  peers_.erase(peer);
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [peer](const Subscription& s) { return s.peer == peer; }),
               list.end());
    // Emptied lists are erased so subscriptions_ holds no device without subscribers.
    it = list.empty() ? subscriptions_.erase(it) : std::next(it);
  }
  for (auto& [number, device] : devices_) {
    auto found = std::find(device.drivers.begin(), device.drivers.end(), peer);
    if (found == device.drivers.end()) continue;
    device.drivers.erase(found);
    if (device.txrx == peer) {
      // The longest-registered survivor that answers carries the device from now on.
      device.txrx = 0;
      const PeerId next = Successor(device, peer, clock_(), true);
      if (next != 0) SetTxRx(number, next);
      LogTxRx(number,
              wxString::Format("the TxRx driver of workstation %u is gone (its connection "
                               "closed)",
                               workstation),
              next);
    }
    PublishInstances(number);
  }
}

// Checks run in order: known peer, device range, proven, not already driving another device, no
// driver of this device from the same workstation. Example: two connections of workstation 4
// registering for one device; the second gets kRegisterAlreadyRunning.
int HubCore::RegisterDevice(PeerId peer, unsigned device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = peers_.find(peer);
  if (self == peers_.end()) return kRegisterCannotConnect;
  const wxString what = wxString::Format("a driver of device %u", device);
  if (device < kFirstDevice || device > kLastDevice) {
    Refuse(peer, what,
           wxString::Format("drivers register for devices %u to %u", kFirstDevice, kLastDevice));
    return kRegisterCannotConnect;
  }
  if (!self->second.proven) {
    Refuse(peer, what, kNotProven);
    return kRegisterDriverModeDisabled;
  }
  const unsigned driven = DrivenDevice(peer);
  if (driven != 0 && driven != device) {
    Refuse(peer, what, wxString::Format("the connection drives device %u already", driven));
    return kRegisterAlreadyRunning;
  }
  // Created here if this is the device's first registration; every check that refuses has already
  // run.
  Device& entry = devices_[device];
  for (PeerId driver : entry.drivers) {
    if (driver == peer || peers_.at(driver).workstation == self->second.workstation) {
      return kRegisterAlreadyRunning;
    }
  }
  entry.drivers.push_back(peer);
  // Registering shows the driver's main loop runs; its first ping comes before its mode, so a
  // client that times its hub's pings does not take itself for cut off.
  const int64_t now = clock_();
  self->second.heard = now;
  Ping(peer, entry, now);
  // The first driver of a device without a TxRx takes it. A later one is told RxOnly.
  if (entry.txrx == 0) {
    SetTxRx(device, peer);
  } else {
    SendModes(device, {peer});
  }
  PublishInstances(device);
  return kRegisterOk;
}

// Takes no lock; called from methods that already hold mutex_.
bool HubCore::IsDriverOf(PeerId peer, unsigned device) const {
  const auto found = devices_.find(device);
  if (found == devices_.end()) return false;
  const auto& drivers = found->second.drivers;
  return std::find(drivers.begin(), drivers.end(), peer) != drivers.end();
}

bool HubCore::IsTxRx(PeerId peer, unsigned device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = devices_.find(device);
  return found != devices_.end() && found->second.txrx == peer;
}

int HubCore::GetDriverMode(PeerId peer, unsigned device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection that is not a driver of the device reads as just started.
  if (!IsDriverOf(peer, device)) return kDriverModeJustStarted;
  return devices_.at(device).txrx == peer ? kDriverModeTxRx : kDriverModeRxOnly;
}

bool HubCore::SetDriverMode(PeerId peer, unsigned device, int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsDriverOf(peer, device)) {
    return Refuse(peer, wxString::Format("a mode change of device %u", device),
                  "the connection is not a driver of the device");
  }
  Device& entry = devices_.at(device);
  const int64_t now = clock_();
  // A TxRx request from a driver that has not answered is refused. Taking over through SetTxRx
  // tells both the new and the previous holder their modes.
  if (mode == kDriverModeTxRx) {
    if (!Answers(peer, now)) {
      return Refuse(peer, wxString::Format("a mode change of device %u", device),
                    wxString::Format("the driver has not answered the hub for %lld ms",
                                     static_cast<long long>(now - peers_.at(peer).heard)));
    }
    if (entry.txrx != peer) {
      const PeerId previous = entry.txrx;
      SetTxRx(device, peer);
      LogTxRx(device,
              previous == 0
                  ? wxString::Format("workstation %u asked for TxRx", peers_.at(peer).workstation)
                  : wxString::Format("handed over from workstation %u at the request of "
                                     "workstation %u",
                                     peers_.at(previous).workstation, peers_.at(peer).workstation),
              peer);
    } else {
      SendModes(device, {peer});
    }
  } else if (mode == kDriverModeRxOnly) {
    // RxOnly from a driver that is not TxRx only repeats its mode and publishes nothing.
    if (entry.txrx != peer) {
      SendModes(device, {peer});
      return true;
    }
    const PeerId next = Successor(entry, peer, now, true);
    // Cleared before SendModes so the leaving driver is told RxOnly. SetTxRx then sees no previous
    // holder and messages only the successor.
    entry.txrx = 0;
    SendModes(device, {peer});
    if (next) SetTxRx(device, next);
    LogTxRx(device, wxString::Format("workstation %u gave TxRx up", peers_.at(peer).workstation),
            next);
  } else {
    // Any other mode value is rejected without a log or a publish.
    return false;
  }
  PublishInstances(device);
  return true;
}

void HubCore::LogTxRx(unsigned device, const wxString& why, PeerId txrx) const {
  if (!log_) return;
  if (txrx == 0) {
    log_(wxString::Format("Device %u: %s; no driver is TxRx now", device, why));
  } else {
    log_(wxString::Format("Device %u: %s; workstation %u is TxRx now", device, why,
                          peers_.at(txrx).workstation));
  }
}

// Messages the new holder and, when different, the previous one; the set removes the duplicate
// when they are the same. devices_[device] creates a record if none exists.
void HubCore::SetTxRx(unsigned device, PeerId txrx) {
  Device& entry = devices_[device];
  std::set<PeerId> changed = {txrx};
  if (entry.txrx && entry.txrx != txrx) changed.insert(entry.txrx);
  entry.txrx = txrx;
  SendModes(device, changed);
}

void HubCore::SendModes(unsigned device, const std::set<PeerId>& changed) {
  // Each mode is computed from the current txrx, so callers must update txrx before calling this.
  const Device& entry = devices_.at(device);
  for (PeerId peer : changed) {
    HubMessage message;
    message.kind = HubMessage::kModeChanged;
    message.device = device;
    message.mode = entry.txrx == peer ? kDriverModeTxRx : kDriverModeRxOnly;
    Send(peer, message);
  }
}

// Builds the driver list in registration order, each driver as a three-digit workstation plus T or
// R. Example: workstations 4 and 12, with 12 as TxRx, give "004R,012T"; no drivers give empty
// text. The text is stored in the internal device's slot numbered by this device and published to
// all its subscribers.
void HubCore::PublishInstances(unsigned device) {
  const Device& entry = devices_.at(device);
  wxString text;
  for (PeerId driver : entry.drivers) {
    if (!text.empty()) text += ",";
    text +=
        wxString::Format("%03u%c", peers_.at(driver).workstation, driver == entry.txrx ? 'T' : 'R');
  }
  HubMessage::Tally tally{device, {}};
  EncodeUtf8(text, &tally.utf8);  // digits and letters
  devices_[kInternalDevice].slots[device] = tally.utf8;
  Publish(kInternalDevice, 0, Batch{{tally}, nullptr});
}

bool HubCore::Subscribe(PeerId peer, unsigned device, unsigned first, unsigned last) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slot ranges run from 1 to kSlotCount. An exact repeat of a subscription returns true without
  // adding it, and the limit counts the peer's subscriptions across all devices.
  if (first < 1 || last > kSlotCount || first > last) return false;
  size_t held = 0;
  for (const auto& [number, list] : subscriptions_) {
    for (const Subscription& s : list) {
      if (s.peer != peer) continue;
      if (number == device && s.first == first && s.last == last) return true;
      ++held;
    }
  }
  if (held >= kMaxSubscriptions) {
    return Refuse(
        peer, wxString::Format("a subscription to device %u", device),
        wxString::Format("the connection holds %zu subscriptions, the limit", kMaxSubscriptions));
  }
  subscriptions_[device].push_back(Subscription{peer, first, last});
  return true;
}

void HubCore::Unsubscribe(PeerId peer, unsigned device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up, not created: any device number may be named here.
  const auto found = subscriptions_.find(device);
  if (found == subscriptions_.end()) return;
  auto& list = found->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [peer](const Subscription& s) { return s.peer == peer; }),
             list.end());
  if (list.empty()) subscriptions_.erase(found);
}

// Nothing is stored. The write goes to every driver of the device, not just the TxRx, tagged with
// the writer's workstation. A device with no record returns false; one with a record but no
// drivers returns true and sends nothing.
bool HubCore::Write(PeerId peer, unsigned device, unsigned slot, const wxString& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = peers_.find(peer);
  if (self == peers_.end() || slot < 1 || slot > kSlotCount) return false;
  // Master and crash commands act on the workstation's rights: only a proven one has them.
  if (!self->second.proven && (slot == kMasterCommandSlot || slot == kCrashCommandSlot)) {
    return Refuse(peer, wxString::Format("a command in slot %u of device %u", slot, device),
                  kNotProven);
  }
  const auto found = devices_.find(device);
  if (found == devices_.end()) return false;
  HubMessage message;
  message.kind = HubMessage::kSlotWritten;
  message.device = device;
  message.slot = slot;
  message.text = text;
  message.workstation = self->second.workstation;
  for (PeerId driver : found->second.drivers) Send(driver, message);
  return true;
}

// Like Write: any attached peer may poll, and the request reaches every driver with the poller's
// workstation.
bool HubCore::Poll(PeerId peer, unsigned device, unsigned first, unsigned last, bool poll) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = peers_.find(peer);
  if (self == peers_.end() || first < 1 || last > kSlotCount || first > last) return false;
  const auto found = devices_.find(device);
  if (found == devices_.end()) return false;
  HubMessage message;
  message.kind = HubMessage::kPoll;
  message.device = device;
  message.poll = poll;
  message.first = first;
  message.last = last;
  message.workstation = self->second.workstation;
  for (PeerId driver : found->second.drivers) Send(driver, message);
  return true;
}

bool HubCore::Tally(PeerId peer, unsigned device, unsigned slot, const wxString& text,
                    unsigned workstation) {
  HubMessage::Tally tally{slot, {}};
  // Returns false when EncodeUtf8 reports failure, before the lock is taken.
  if (!EncodeUtf8(text, &tally.utf8)) return false;
  return TallyBatch(peer, device, workstation, std::vector<HubMessage::Tally>{tally});
}

bool HubCore::TallyBatch(PeerId peer, unsigned device, unsigned workstation,
                         std::vector<HubMessage::Tally> tallies) {
  // Tallies are accepted only from the device's TxRx driver. Out-of-range slots are dropped, and
  // an empty result returns false.
  std::lock_guard<std::mutex> lock(mutex_);
  Device* entry = DeviceDrivenBy(peer, device);
  if (!entry) return false;
  tallies.erase(
      std::remove_if(tallies.begin(), tallies.end(),
                     [](const HubMessage::Tally& t) { return t.slot < 1 || t.slot > kSlotCount; }),
      tallies.end());
  if (tallies.empty()) return false;
  // Stored only when the batch is not addressed to one workstation. An addressed batch reaches
  // that workstation's subscribers and leaves Read's value alone.
  if (workstation == 0) {
    for (const auto& tally : tallies) entry->slots[tally.slot] = tally.utf8;
  }
  Publish(device, workstation, Batch{std::move(tallies), nullptr});
  return true;
}

bool HubCore::TallyBatch(PeerId peer, unsigned device, unsigned workstation, TallySection tallies) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* entry = DeviceDrivenBy(peer, device);
  if (!entry) return false;
  const auto outside = [](unsigned slot) { return slot < 1 || slot > kSlotCount; };
  bool anyOutside = false;
  // This first pass only inspects the slots, so a batch with none outside the range keeps its
  // section unchanged.
  tallies.ForEach([&](unsigned slot, const char*, size_t) { anyOutside |= outside(slot); });
  if (anyOutside) {
    // Dropped, as from a decoded batch. A driver sends none: only then is the batch rebuilt.
    TallySection kept;
    tallies.ForEach([&](unsigned slot, const char* utf8, size_t size) {
      if (!outside(slot)) kept.Add(slot, utf8, size);
    });
    tallies = std::move(kept);
  }
  if (tallies.Empty()) return false;
  if (workstation == 0) {
    tallies.ForEach([&](unsigned slot, const char* utf8, size_t size) {
      entry->slots[slot].assign(utf8, size);
    });
  }
  Publish(device, workstation, Batch{{}, std::make_shared<const TallySection>(std::move(tallies))});
  return true;
}

// Refuses, and logs the refusal, for any peer other than the device's current TxRx, or for a
// device with no record.
HubCore::Device* HubCore::DeviceDrivenBy(PeerId peer, unsigned device) {
  const auto found = devices_.find(device);
  if (found == devices_.end() || found->second.txrx == 0 || found->second.txrx != peer) {
    Refuse(peer, wxString::Format("tallies of device %u", device),
           "the connection is not the device's TxRx driver");
    return nullptr;
  }
  return &found->second;
}

template <typename Visit>
void HubCore::Batch::ForEachSlot(Visit visit) const {
  if (section) {
    section->ForEach([&](unsigned slot, const char*, size_t) { visit(slot); });
  } else {
    for (const auto& tally : tallies) visit(tally.slot);
  }
}

// Decodes the section once, on first use. Publish moves the vector out only for its last
// subscriber, so no later call finds it emptied.
const std::vector<HubMessage::Tally>& HubCore::Batch::Decoded() {
  if (section && tallies.empty()) tallies = section->ToTallies();
  return tallies;
}

// Groups each subscriber's ranges, skipping detached peers and, for an addressed batch, other
// workstations. The batch's lowest and highest slots give a quick test before checking slot by
// slot. Example: slots 3 and 9 with ranges [1,5] and [8,10] fit in no single range, but both slots
// are covered, so all are sent; with [1,5] alone, only slot 3 goes.
void HubCore::Publish(unsigned device, unsigned workstation, Batch batch) {
  const auto found = subscriptions_.find(device);
  if (found == subscriptions_.end()) return;
  // One message per subscriber with the tallies its ranges cover, in order, each once.
  std::map<PeerId, std::vector<const Subscription*>> ranges;
  for (const Subscription& subscription : found->second) {
    const auto peer = peers_.find(subscription.peer);
    if (peer == peers_.end()) continue;
    if (workstation != 0 && peer->second.workstation != workstation) continue;
    ranges[subscription.peer].push_back(&subscription);
  }
  unsigned lowest = kSlotCount + 1, highest = 0;
  batch.ForEachSlot([&](unsigned slot) {
    lowest = std::min(lowest, slot);
    highest = std::max(highest, slot);
  });
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    const auto& covering = it->second;
    const auto covers = [&](unsigned slot) {
      return std::any_of(covering.begin(), covering.end(), [&](const Subscription* s) {
        return slot >= s->first && slot <= s->last;
      });
    };
    // Most subscribers take whole devices: one range holding the batch's span holds it all.
    bool all = std::any_of(covering.begin(), covering.end(), [&](const Subscription* s) {
      return lowest >= s->first && highest <= s->last;
    });
    if (!all) {
      all = true;
      batch.ForEachSlot([&](unsigned slot) { all = all && covers(slot); });
    }
    HubMessage message;
    message.kind = HubMessage::kSlotChanged;
    message.device = device;
    message.workstation = workstation;
    // A peer that takes sections gets the shared section as is, with no decoding.
    if (all && batch.section && peers_.at(it->first).peer->TakesTallySections()) {
      message.section = batch.section;  // a poll's answers, passed on as the driver sent them
    } else if (all && std::next(it) == ranges.end()) {
      batch.Decoded();
      message.tallies = std::move(batch.tallies);  // the last subscriber is handed them
    } else if (all) {
      message.tallies = batch.Decoded();
    } else {
      const auto& tallies = batch.Decoded();
      std::copy_if(tallies.begin(), tallies.end(), std::back_inserter(message.tallies),
                   [&](const HubMessage::Tally& tally) { return covers(tally.slot); });
    }
    // A subscriber whose ranges cover none of the batch's slots gets no message.
    if (!message.tallies.empty() || message.section) Send(it->first, message);
  }
}

// Returns empty text both for a device without a record and for a slot never stored, so the two
// cases cannot be told apart.
wxString HubCore::Read(unsigned device, unsigned slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = devices_.find(device);
  if (found == devices_.end()) return wxString();
  const auto value = found->second.slots.find(slot);
  return value == found->second.slots.end() ? wxString() : TextOfUtf8(value->second);
}

wxString HubCore::DatabaseGetName(unsigned device, unsigned database, unsigned index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.Get(device, database, index);
}

std::vector<HubMessage::Tally> HubCore::DatabaseGetNames(unsigned device, unsigned database,
                                                         unsigned first) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.GetFrom(device, database, first);
}

// Refuses devices out of range and unproven connections. When the device already has drivers, only
// its TxRx may rename.
bool HubCore::DatabaseSetName(PeerId peer, unsigned device, unsigned database, unsigned index,
                              const wxString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Built only for a refusal: a load names every source.
  const auto what = [device] { return wxString::Format("a name of device %u", device); };
  if (device < kFirstDevice || device > kLastDevice) {
    return Refuse(
        peer, what(),
        wxString::Format("names are kept for devices %u to %u", kFirstDevice, kLastDevice));
  }
  const auto self = peers_.find(peer);
  if (self != peers_.end() && !self->second.proven) return Refuse(peer, what(), kNotProven);
  // An instance names its sources while it loads, before it registers: until the device has a
  // driver any proven connection may; from then on only its TxRx.
  const auto found = devices_.find(device);
  if (found != devices_.end() && !found->second.drivers.empty() && found->second.txrx != peer) {
    return Refuse(peer, what(), "the connection is not the device's TxRx driver");
  }
  wxString why;
  if (names_.Set(device, database, index, name, &why)) return true;
  // A false from Set with an empty reason returns false without a log line.
  return why.empty() ? false : Refuse(peer, what(), why);
}

bool HubCore::RouterSwitch(PeerId peer, const wxString& router, unsigned source,
                           unsigned destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any device's TxRx may switch any router. The router name is cut to 64 characters and escaped
  // before it is logged.
  if (!IsAnyTxRx(peer)) {
    return Refuse(peer, wxString::Format("a switch on router '%s'", EscapeForLog(router.Left(64))),
                  "the connection is not a TxRx driver");
  }
  if (!routers_.Switch(router, source, destination)) return false;
  HubMessage message;
  message.kind = HubMessage::kRouteMade;
  message.router = router;
  message.source = source;
  message.destination = destination;
  // A switch made is sent to every attached peer, panels included.
  for (const auto& [id, peer] : peers_) Send(id, message);
  return true;
}

// Open to any peer. Each route in the range is sent back to the asker alone, one message per
// route.
bool HubCore::RouterPoll(PeerId peer, const wxString& router, unsigned first, unsigned last) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<unsigned, unsigned>> routes;
  if (!routers_.Routes(router, first, last, &routes)) return false;
  for (const auto& [destination, source] : routes) {
    HubMessage message;
    message.kind = HubMessage::kRouteMade;
    message.router = router;
    message.destination = destination;
    message.source = source;
    Send(peer, message);
  }
  return true;
}

// True means `resume` was handed to the first driver of the device that is behind, and the caller
// must wait for it. False means the caller may go on now, including when the device has no record.
bool HubCore::HoldForDrivers(unsigned device, std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = devices_.find(device);
  if (found == devices_.end()) return false;
  for (PeerId driver : found->second.drivers) {
    const auto peer = peers_.find(driver);
    if (peer == peers_.end() || !peer->second.peer->IsBehind()) continue;
    peer->second.peer->WhenCaughtUp(std::move(resume));
    return true;
  }
  return false;
}

// A peer no longer attached is skipped without notice, so messages to departed peers are dropped.
// Deliver runs with mutex_ held.
void HubCore::Send(PeerId peer, const HubMessage& message) const {
  const auto found = peers_.find(peer);
  if (found != peers_.end()) found->second.peer->Deliver(message);
}
