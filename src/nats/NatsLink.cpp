/*
 * Implements HubLink over a NATS cluster by joining five parts that share one connection, one lock
 * and one peer. Messages arrive on the library's threads, and OnMessage routes each by subject to
 * the subscriptions, the routes or the driver side. A worker thread sleeps under the connection's
 * lock until the earliest time any part has work due. Tick then gathers that work under the lock
 * and performs it without the lock. Open must follow a successful Connect, and Close takes things
 * down in reverse: hand over, say leaving, stop the worker, finish storing, detach, close the
 * parts, destroy the connection.
 */
#include "nats/NatsLink.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "nats/NatsConnection.h"
#include "nats/NatsCredentials.h"
#include "nats/NatsDriverSide.h"
#include "nats/NatsRoutes.h"
#include "nats/NatsStore.h"
#include "nats/NatsSubscriptions.h"
#include "nats/NatsWire.h"
#include "services/GXPClient.h"

namespace {

using namespace nats_wire;
using nats_link::SteadyMs;

// The link: the connection with its parts (the store, the driver side, the subscriptions, the
// routes), the message dispatch between them and the worker thread that gives each its turn.
class NatsLink : public HubLink, private NatsEvents {
 public:
  // Members are built in declaration order, so every part gets an already-built connection_. The
  // subscriptions' callback reaches drivers_, which is built before subscriptions_, so each
  // delivered tally frame lets a standby driver mirror what the TxRx published.
  explicit NatsLink(const NatsLinkOptions& options)
      : connection_(options, this),
        store_(connection_),
        drivers_(connection_, store_),
        subscriptions_(connection_, [this](const HubFrame& frame) { drivers_.Saw(frame); }),
        routes_(connection_, drivers_) {}
  // Close returns at once when the connection never came up, so a link whose Connect failed is
  // destroyed without further work.
  ~NatsLink() override { Close(); }

  // Connects as `workstation`. False with `error` set.
  bool Connect(unsigned workstation, wxString* error) {
    return connection_.Connect(workstation, error);
  }

  bool Open(HubPeer* peer, unsigned workstation) override;
  void Close() override;
  int RegisterDevice(unsigned device) override { return drivers_.Register(device); }
  int GetDriverMode(unsigned device) override { return drivers_.Mode(device); }
  bool SetDriverMode(unsigned device, int mode) override { return drivers_.SetMode(device, mode); }
  void Subscribe(unsigned device, unsigned first, unsigned last) override {
    subscriptions_.Subscribe(device, first, last);
  }
  void Unsubscribe(unsigned device) override { subscriptions_.Unsubscribe(device); }
  bool Write(unsigned device, unsigned slot, const wxString& text) override;
  bool Poll(unsigned device, unsigned first, unsigned last, bool poll) override;
  bool TallyBatch(unsigned device, unsigned workstation,
                  std::vector<HubMessage::Tally> tallies) override {
    return drivers_.TallyBatch(device, workstation, std::move(tallies));
  }
  wxString Read(unsigned device, unsigned slot) override {
    const wxString text = store_.GetText(SlotKey(device, slot));
    // Only the internal device's instance states are filtered; every other device gets the stored
    // text as it is.
    if (device != HubCore::kInternalDevice) return text;
    // The instance states read at start-up are judged as those published later.
    return subscriptions_.Judged(slot, text);
  }
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override {
    if (database != 0) return wxString();
    return store_.GetText(NameKey(device, index));
  }
  // The bucket is read name by name: the caller falls back to DatabaseGetName.
  bool DatabaseGetNames(unsigned, unsigned, std::vector<HubMessage::Tally>* names) override {
    names->clear();
    return false;
  }
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override {
    // The && stops at the database check, so SetName is never asked for a database other than 0.
    return database == 0 && drivers_.SetName(device, index, name);
  }
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override {
    routes_.Switch(router, source, destination);
  }
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override {
    routes_.Poll(router, first, last);
  }
  // Writes, polls and subscriptions flush as they go: what is left to wait for is the broker.
  bool Sync() override { return connection_.IsOpen() && connection_.Flush(); }

 private:
  // Message threads.
  void OnMessage(natsMsg* msg) override;
  void OnStoreAck(const std::string& subject, bool failed) override {
    store_.OnAck(subject, failed);
  }
  // Worker thread.
  void Work();
  void Tick();
  // Locked: when the worker's next turn has something to do.
  int64_t NextDueLocked(int64_t now);
  // A stream that begins to wait for a replay gives up in the worker's turn.
  void SequencerMoved() {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // DueBy can bring the worker's planned wake forward, so a stream that has begun waiting for a
    // replay gets its give-up time honoured even while the worker sleeps.
    connection_.DueBy(subscriptions_.NextDueLocked(SteadyMs()));
  }

  NatsConnection connection_;
  NatsStore store_;
  NatsDriverSide drivers_;
  NatsSubscriptions subscriptions_;
  NatsRoutes routes_;
  std::thread worker_;
};

bool NatsLink::Open(HubPeer* peer, unsigned workstation) {
  // A second Open is a no-op that reports success.
  if (connection_.IsOpen()) return true;
  // Open needs a prior successful Connect.
  if (!connection_.Connected()) return false;
  if (workstation != connection_.Workstation()) {
    connection_.Log(wxString::Format("This NATS link is workstation %u's, not %u's",
                                     connection_.Workstation(), workstation));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    connection_.SetPeer(peer);
  }
  if (!connection_.StartJetStream(4 * NatsStore::kMaxInFlight)) {
    Close();
    return false;
  }
  // The driver side needs the JetStream context, so this comes only after StartJetStream
  // succeeded.
  drivers_.Open();
  if (routes_.Open() != NATS_OK || subscriptions_.Open() != NATS_OK || !connection_.Flush()) {
    connection_.Log(wxString::Format("NATS refused this client's subscriptions: %s",
                                     nats_GetLastError(nullptr)));
    Close();
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Close leaves the closing flag set, and Work's loop would stop at once while it stays set, so
    // it is cleared again here.
    connection_.SetClosing(false);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Write and Poll test IsOpen, so they are accepted only once every subscription is in place;
    // the worker starts after this.
    connection_.SetOpen(true);
  }
  worker_ = std::thread([this] { Work(); });
  return true;
}

void NatsLink::Close() {
  if (!connection_.Connected()) return;
  // HandOver takes the lock itself, so it runs before the locked section below.
  drivers_.HandOver();
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    drivers_.SayLeaving();
    // The worker checks Closing under the same lock, so it sees the flag on its next look and
    // leaves its loop.
    connection_.SetClosing(true);
  }
  // Wakes a worker sleeping in an untimed wait, without which the join below could block forever.
  connection_.Wake().notify_all();
  if (worker_.joinable()) worker_.join();
  // What is still to be stored goes now, waiting a little for it.
  store_.Finish();
  connection_.Flush();
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Clearing the peer under the lock stops later messages from reaching a peer that is going
    // away.
    connection_.SetPeer(nullptr);
    connection_.SetOpen(false);
  }
  connection_.Detach();
  subscriptions_.Close();
  drivers_.Close();
  routes_.Close();
  // Destroy comes last, after every part has released what it held on the connection.
  connection_.Destroy();
}

bool NatsLink::Write(unsigned device, unsigned slot, const wxString& text) {
  // Slots run from 1 to kSlotCount inclusive; slot 0 is refused.
  if (!connection_.IsOpen() || slot < 1 || slot > HubCore::kSlotCount) return false;
  HubFrame frame;
  frame.type = HubFrame::kWrite;
  frame.device = device;
  frame.slot = slot;
  frame.text = text;
  std::string body;
  wxString error;
  if (!EncodeBody(frame, &body, &error)) {
    connection_.Log(
        wxString::Format("Slot %u of device %u cannot be written: %s", slot, device, error));
    return false;
  }
  const std::string subject = WriteSubject(device, connection_.Workstation());
  // The flush orders later calls after this write; Refused is checked only after it, so a refusal
  // of this subject can be reported back.
  if (!connection_.Publish(subject, body) || !connection_.Flush()) return false;
  return !connection_.Refused(subject);
}

bool NatsLink::Poll(unsigned device, unsigned first, unsigned last, bool poll) {
  // Accepts ranges such as 1..1 or 3..kSlotCount; a reversed range like 5..2 is refused.
  if (!connection_.IsOpen() || first < 1 || last > HubCore::kSlotCount || first > last) {
    return false;
  }
  HubFrame frame;
  frame.type = HubFrame::kPoll;
  frame.device = device;
  frame.first = first;
  frame.last = last;
  frame.poll = poll;
  std::string body;
  // Unlike Write, an encoding failure here is not logged.
  if (!EncodeBody(frame, &body)) return false;
  const std::string subject = PollSubject(device, connection_.Workstation());
  return connection_.Publish(subject, body) && connection_.Flush() && !connection_.Refused(subject);
}

void NatsLink::OnMessage(natsMsg* msg) {
  const char* subjectText = natsMsg_GetSubject(msg);
  const char* data = natsMsg_GetData(msg);
  const int size = natsMsg_GetDataLength(msg);
  // Replay subjects are tested before ParseSubject and never reach the switch below.
  if (subscriptions_.IsReplay(subjectText)) {
    subscriptions_.HandleReplay(subjectText, data, size);
    SequencerMoved();
    return;
  }
  // subjectText is null-checked because building a std::string from a null pointer is undefined.
  if (subjectText && std::string(subjectText) == kRouteSubject) {
    routes_.Handle(data, size);
    return;
  }
  const Subject subject = ParseSubject(subjectText);
  switch (subject.kind) {
    case Kind::kWrite:
    case Kind::kPoll:
      drivers_.HandleRequest(subject, data, size);
      return;
    case Kind::kBeat:
      // The callback runs inside HandleBeat and tells the subscriptions that a beat came from a
      // device this instance does not drive.
      drivers_.HandleBeat(subject, data, size,
                          [&] { subscriptions_.OnBeat(subject.device, subject.workstation); });
      return;
    case Kind::kReplay:
      // The reply subject is passed on so the replay request can be answered.
      drivers_.HandleReplayRequest(subject, data, size, natsMsg_GetReply(msg));
      return;
    case Kind::kTally:
    case Kind::kInstances:
      subscriptions_.HandleTally(subject, data, size);
      // A tally can make a stream begin waiting for a replay, so the worker's next due time is
      // recomputed.
      SequencerMoved();
      return;
    default:
      connection_.Log(
          wxString::Format("Ignored a message on '%s'",
                           Printable(subjectText, subjectText ? strlen(subjectText) : 0)));
      return;
  }
}

// The worker sleeps until something falls due or work arrives (DueBy, or a notification), so
// an idle link wakes only for its timers: a driver's heartbeats and lease checks.
void NatsLink::Work() {
  // The lock is held for the whole loop except during the waits and Tick.
  std::unique_lock<std::mutex> lock(connection_.Mutex());
  // The turn planned so far: what was due when it was planned stays due when the worker wakes
  // early (the parts say "a tick from now", which moves with now).
  int64_t planned = nats_link::kNever;
  while (!connection_.Closing()) {
    const int64_t now = SteadyMs();
    // For example, if the turn was planned for 1000 and at now=990 the parts now say 1050, due
    // stays 1000, so a deadline cannot keep sliding forward each time the worker wakes early.
    const int64_t due = std::min(planned, NextDueLocked(now));
    if (due > now) {
      // Records when the worker will wake, which DueBy reads to decide whether to bring that time
      // forward.
      connection_.WaitUntil(due);
      if (due == nats_link::kNever) {
        connection_.Wake().wait(lock);
      } else {
        connection_.Wake().wait_for(lock, std::chrono::milliseconds(due - now));
      }
      planned = connection_.WaitingUntil();  // brought forward by DueBy meanwhile
      // Taking its turn or looking again: nobody need wake it meanwhile.
      connection_.WaitUntil(INT64_MIN);
      continue;
    }
    // A turn is about to be taken, so the plan is spent.
    planned = nats_link::kNever;
    // Tick takes the lock itself for its collecting step and does its slow work unlocked.
    lock.unlock();
    Tick();
    lock.lock();
  }
}

int64_t NatsLink::NextDueLocked(int64_t now) {
  // A reconnection or a pending route poll makes a turn due right away.
  if (connection_.Reconnected() || routes_.HasPolls()) return now;
  // Each part returns nats_link::kNever when idle, so an idle link waits with no timeout.
  return std::min({drivers_.NextDueLocked(now), subscriptions_.NextDueLocked(now),
                   store_.NextDueLocked(now)});
}

void NatsLink::Tick() {
  NatsDriverSide::Due due;
  std::deque<NatsRoutes::RoutePoll> polls;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    const int64_t now = SteadyMs();
    // TakeReconnected consumes the flag, so NextDueLocked stops answering "now" after this turn.
    subscriptions_.Tick(now, connection_.TakeReconnected());
    drivers_.Collect(now, &due);
    polls = routes_.TakePolls();
  }
  // Beats, election steps, route answers and store writes may wait on the broker, so they run
  // after the lock is released.
  drivers_.Perform(due);
  for (const NatsRoutes::RoutePoll& poll : polls) routes_.Answer(poll);
  store_.Write();
}

}  // namespace

bool CheckNatsOptions(const NatsLinkOptions& options, unsigned* workstation, wxString* error) {
  *workstation = 0;
  if (NatsConnection::Servers(options.servers).empty()) {
    *error = "GXP_NATS names no server";
    return false;
  }
  // Credentials are optional; without them the workstation must come from the options.
  if (!options.credentials.empty() &&
      !ReadCredentialsWorkstation(options.credentials, workstation, error)) {
    return false;
  }
  return true;
}

std::unique_ptr<HubLink> CreateNatsLink(const NatsLinkOptions& options, wxString* error) {
  unsigned proven = 0;
  if (!CheckNatsOptions(options, &proven, error)) return nullptr;
  // For example, credentials proving 5 with options naming 7 are refused; options naming 0 take 5;
  // no credentials and options naming 7 take 7.
  if (proven != 0 && options.workstation != 0 && proven != options.workstation) {
    *error = wxString::Format("the NATS credentials are workstation %u's, not %u's", proven,
                              options.workstation);
    return nullptr;
  }
  const unsigned workstation = proven != 0 ? proven : options.workstation;
  if (workstation == 0) {
    *error = "no workstation number for NATS";
    return nullptr;
  }
  auto link = std::make_unique<NatsLink>(options);
  // On a failed Connect the link is dropped, and its destructor's Close returns early.
  if (!link->Connect(workstation, error)) return nullptr;
  return link;
}

void KeepOpenSslUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
