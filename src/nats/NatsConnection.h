// One workstation's connection to the NATS cluster, and what every part of a NATS link shares
// through it: the lock over the link's state, the peer that messages go to, the log, and whether
// the link is open, closing or lost.
//
// The library calls back on threads of its own, possibly after the connection was closed; every
// callback reaches the link through a gate that Detach cuts under its own lock, so none touches a
// link that has gone. Messages and store acknowledgements go to the NatsEvents given at
// construction; a lost or regained node is handled here.
#pragma once

#include <nats/nats.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hub/HubCore.h"
#include "hub/HubLink.h"
#include "nats/NatsLink.h"

namespace nats_link {

// How often the link's worker takes its turn, in milliseconds, while something waits to be
// sent or tried again (key-value writes, held messages, the status board's watch). Otherwise it
// waits for the next thing that falls due, or for work to arrive.
constexpr int64_t kTickMs = 20;
// When nothing is due.
constexpr int64_t kNever = INT64_MAX;

inline int64_t SteadyMs() { return HubCore::SteadyNow(); }
int64_t WallMs();
std::string Utf8(const wxString& text);

}  // namespace nats_link

struct NatsGate;

// What reaches the link from the library's threads, with the gate's lock held.
class NatsEvents {
 public:
  virtual ~NatsEvents() = default;
  // A message on one of the link's subscriptions; destroyed by the caller afterwards.
  virtual void OnMessage(natsMsg* msg) = 0;
  // The key-value write on `subject` was acknowledged; `failed`: it was not stored.
  virtual void OnStoreAck(const std::string& subject, bool failed) = 0;
};

class NatsConnection {
 public:
  // `events` (not owned) outlives this connection.
  NatsConnection(const NatsLinkOptions& options, NatsEvents* events);

  // The servers of a "nats://host:port,tls://..." list, blanks trimmed, empty ones left out.
  static std::vector<std::string> Servers(const wxString& servers);

  // Connects as `workstation`. False with `error` set (a refused certificate is named).
  bool Connect(unsigned workstation, wxString* error);
  // Makes the JetStream context, its asynchronous writes acknowledged through OnStoreAck.
  // False when the library refuses.
  bool StartJetStream(int64_t maxPending);
  // Cuts the callbacks off and closes the connection (messages stop); Destroy then frees it.
  void Detach();
  void Destroy();

  bool Connected() const { return connection_ != nullptr; }
  const NatsLinkOptions& Options() const { return options_; }
  unsigned Workstation() const { return workstation_; }
  // This workstation's reply subjects begin with it.
  const std::string& Inbox() const { return inbox_; }
  // Tells two processes of one workstation apart.
  uint64_t Nonce() const { return nonce_; }
  jsCtx* JetStream() const { return js_; }
  natsConnection* Raw() const { return connection_; }

  // A subscription whose messages go to OnMessage.
  natsStatus Subscribe(const std::string& subject, natsSubscription** subscription);
  // Sends without waiting. False when the library refuses.
  bool Publish(const std::string& subject, const std::string& data);
  void PublishRequest(const std::string& subject, const std::string& reply,
                      const std::string& data);
  // Waits up to kNatsRequestTimeoutMs for the broker to have everything sent so far.
  bool Flush();
  // True when the broker refused this connection something on `subject` (a refusal comes back
  // before the answer to a flush that follows it).
  bool Refused(const std::string& subject) const;
  // To the options' log, on any thread.
  void Log(const wxString& line) const;

  // The lock over the state of every part of the link; the worker waits on Wake with it.
  std::mutex& Mutex() const { return mutex_; }
  std::condition_variable& Wake() { return wake_; }
  // Locked. The worker is to take its turn by `when` (steady clock, ms): woken now if it waits
  // for a later time. The worker says, with WaitUntil, until when it waits (kNever: for work
  // only; a time before any other while it takes its turn, after which it looks again anyway),
  // and reads back with WaitingUntil the time it is to keep when woken before it.
  void DueBy(int64_t when) {
    if (when >= waitingUntil_) return;
    waitingUntil_ = when;
    wake_.notify_all();
  }
  void WaitUntil(int64_t when) { waitingUntil_ = when; }
  int64_t WaitingUntil() const { return waitingUntil_; }

  // Guarded by Mutex() (open is also read without it on the main thread, which alone sets it).
  void SetPeer(HubPeer* peer) { peer_ = peer; }
  // To the peer, unless the link is closing.
  void Deliver(const HubMessage& message) {
    if (peer_ && !closing_) peer_->Deliver(message);
  }
  bool IsOpen() const { return open_; }
  void SetOpen(bool open) { open_ = open; }
  bool Closing() const { return closing_; }
  void SetClosing(bool closing) { closing_ = closing; }
  // Whether a node was regained since the last call.
  bool TakeReconnected();
  bool Reconnected() const { return reconnected_; }

 private:
  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  static void OnReconnected(natsConnection*, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnClosed(natsConnection*, void* closure);
  static void OnError(natsConnection*, natsSubscription*, natsStatus status, void* closure);
  static void OnStoreAck(jsCtx*, natsMsg* msg, jsPubAck* ack, jsPubAckErr* error, void* closure);

  const NatsLinkOptions options_;
  NatsEvents* const events_;
  uint64_t nonce_ = 0;
  unsigned workstation_ = 0;
  std::string inbox_;
  NatsGate* gate_ = nullptr;
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  HubPeer* peer_ = nullptr;  // not owned
  bool open_ = false;
  bool closing_ = false;
  bool lost_ = false;
  bool reconnected_ = false;
  int64_t waitingUntil_ = INT64_MIN;
};
