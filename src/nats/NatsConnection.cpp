/*
 * Sets up one workstation's NATS connection and routes the library's callbacks back to it. Connect
 * builds the options (servers, reconnect and ping timing, inbox prefix, TLS files, callbacks) and
 * connects; StartJetStream then makes the JetStream context on that connection. Every callback
 * receives a NatsGate rather than the connection, and ThroughGate runs its work only while the
 * gate still points at a connection. Detach clears the gate before closing, and Destroy then frees
 * the JetStream context and the connection. The flags the callbacks set or read (reconnected,
 * lost, closing) are handled under mutex_.
 */
#include "nats/NatsConnection.h"

#include <wx/arrstr.h>

#include <chrono>
#include <deque>
#include <memory>
#include <random>

#include "nats/NatsTlsProbe.h"

namespace nats_link {

// Wall-clock milliseconds since the epoch; in this file it is mixed into the nonce.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Copies the bytes together with their length, so any zero bytes inside are kept.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace nats_link

// What every callback of the library reaches the connection through. Detach cuts the connection
// off under the gate's lock, so no callback that the library still makes afterwards (they run on
// its threads, and may come after the connection is closed) touches a link that has gone. Gates
// are never freed while the process runs: the library may hold one to the end.
struct NatsGate {
  std::mutex mutex;
  NatsConnection* connection = nullptr;

  // A std::deque keeps existing elements in place when appending, so each gate handed to the
  // library keeps its address while more are made; listMutex serializes concurrent calls.
  static NatsGate* Make(NatsConnection* connection) {
    static std::mutex listMutex;
    // Never destroyed: the library's threads may still call through a gate while the process
    // exits.
    static auto* const gates = new std::deque<NatsGate>;
    std::lock_guard<std::mutex> lock(listMutex);
    gates->emplace_back();
    gates->back().connection = connection;
    return &gates->back();
  }
};

namespace {

// Runs `call` on the gate's connection, if it is still there.
template <typename Call>
void ThroughGate(void* closure, Call call) {
  // The gate's lock is held for the whole call, so Detach, which takes the same lock, waits for a
  // callback in progress to finish before the connection is closed.
  auto* gate = static_cast<NatsGate*>(closure);
  std::lock_guard<std::mutex> lock(gate->mutex);
  if (gate->connection) call(gate->connection);
}

}  // namespace

NatsConnection::NatsConnection(const NatsLinkOptions& options, NatsEvents* events)
    : options_(options), events_(events) {
  // Two 32-bit draws fill the high and low halves, and the wall-clock time is XORed in as well.
  std::random_device random;
  nonce_ = (static_cast<uint64_t>(random()) << 32) ^ random() ^
           static_cast<uint64_t>(nats_link::WallMs());
}

std::vector<std::string> NatsConnection::Servers(const wxString& servers) {
  std::vector<std::string> list;
  for (wxString server : wxSplit(servers, ',', '\0')) {
    server.Trim(true).Trim(false);
    if (!server.empty()) list.push_back(server.ToStdString());
  }
  return list;
}

bool NatsConnection::Connect(unsigned workstation, wxString* error) {
  workstation_ = workstation;
  // Reply subjects of their own: the broker lets each workstation read only its own.
  inbox_ = "_INBOX.ws" + std::to_string(workstation);
  // Each Connect makes a fresh gate, and every callback below gets it as its closure instead of
  // this.
  gate_ = NatsGate::Make(this);
  natsOptions* opts = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return false;
  std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> owned(opts, natsOptions_Destroy);
  const std::vector<std::string> servers = Servers(options_.servers);
  std::vector<const char*> urls;
  bool tls = !options_.credentials.empty() || !options_.authority.empty();
  for (const std::string& server : servers) {
    // These pointers refer into `servers`, which stays alive until the function returns.
    urls.push_back(server.c_str());
    if (server.rfind("tls://", 0) == 0) tls = true;
  }
  const std::string name = "gxp ws" + std::to_string(workstation);
  natsStatus status = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  if (status == NATS_OK) status = natsOptions_SetName(opts, name.c_str());
  if (status == NATS_OK) status = natsOptions_SetTimeout(opts, 2000);
  if (status == NATS_OK) status = natsOptions_SetReconnectWait(opts, 250);
  if (status == NATS_OK) {
    // With 250 ms between tries, kNatsGiveUpMs / 250 tries spread reconnection over about
    // kNatsGiveUpMs: a value of 10000 would give 40 tries.
    status = natsOptions_SetMaxReconnect(opts, kNatsGiveUpMs / 250);
  }
  // Adds up to 50 ms of random delay between tries, or 100 ms for TLS connections.
  if (status == NATS_OK) status = natsOptions_SetReconnectJitter(opts, 50, 100);
  // One ping a second and at most three unanswered means a silent server is judged lost after
  // about three seconds.
  if (status == NATS_OK) status = natsOptions_SetPingInterval(opts, 1000);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(opts, 3);
  // Left to itself the library writes at its flusher's next whole millisecond. A turn's tallies
  // leave as one message per device and addressee (TallyBatch), so sending each at once costs
  // no more writes and takes the millisecond off every round trip.
  if (status == NATS_OK) status = natsOptions_SetSendAsap(opts, true);
  // One delivery thread for every subscription: messages are handled in the order they came.
  if (status == NATS_OK) status = natsOptions_UseGlobalMessageDelivery(opts, true);
  // Replies to requests arrive under this workstation's own inbox prefix instead of the library's
  // default.
  if (status == NATS_OK) status = natsOptions_SetCustomInboxPrefix(opts, inbox_.c_str());
  if (status == NATS_OK) status = natsOptions_SetReconnectedCB(opts, OnReconnected, gate_);
  if (status == NATS_OK) status = natsOptions_SetDisconnectedCB(opts, OnDisconnected, gate_);
  if (status == NATS_OK) status = natsOptions_SetClosedCB(opts, OnClosed, gate_);
  if (status == NATS_OK) status = natsOptions_SetErrorHandler(opts, OnError, gate_);
  if (status == NATS_OK && tls) status = natsOptions_SetSecure(opts, true);
  if (status == NATS_OK && !options_.authority.empty()) {
    status = natsOptions_LoadCATrustedCertificates(opts, options_.authority.fn_str());
  }
  if (status == NATS_OK && !options_.credentials.empty()) {
    const wxScopedCharBuffer file = options_.credentials.fn_str();
    // The one PEM file holds both the certificate chain and the private key, so it is passed for
    // both.
    status = natsOptions_LoadCertificatesChain(opts, file, file);
  }
  if (status != NATS_OK) {
    *error = wxString::Format("NATS settings refused: %s", nats_GetLastError(nullptr));
    return false;
  }
  status = natsConnection_Connect(&connection_, opts);
  if (status != NATS_OK) {
    *error = wxString::Format("cannot connect to NATS at %s: %s", options_.servers,
                              nats_GetLastError(nullptr));
    connection_ = nullptr;
    // The library reports a refused certificate as a broken connection: ask the servers why.
    NatsTlsRefusal refusal;
    // Only TLS attempts are probed, each within 2000 ms; if the probe finds no refusal, the
    // library's message stands.
    if (tls && FindNatsTlsRefusal(servers, std::string(options_.authority.fn_str()),
                                  std::string(options_.credentials.fn_str()), 2000, &refusal)) {
      const wxString alert = wxString::FromUTF8(refusal.alert.c_str());
      *error = options_.credentials.empty()
                   ? wxString::Format(
                         "cannot connect to NATS at %s: the server refused a "
                         "connection without a certificate (%s); GXP_NATS_CREDS "
                         "must name this workstation's",
                         options_.servers, alert)
                   : wxString::Format(
                         "cannot connect to NATS at %s: the server refused the "
                         "certificate '%s' (%s); it must be this workstation's, "
                         "issued by the station authority and still valid",
                         options_.servers, options_.credentials, alert);
    }
    return false;
  }
  return true;
}

// MaxPending bounds the asynchronous key-value writes that await acknowledgement; past it a
// publish waits up to StallWait (50 ms) for room. Acknowledgements reach OnStoreAck through the
// same gate as the other callbacks.
bool NatsConnection::StartJetStream(int64_t maxPending) {
  jsOptions jsOpts;
  jsOptions_Init(&jsOpts);
  jsOpts.Wait = kNatsRequestTimeoutMs;
  jsOpts.PublishAsync.MaxPending = maxPending;
  jsOpts.PublishAsync.AckHandler = OnStoreAck;
  jsOpts.PublishAsync.AckHandlerClosure = gate_;
  jsOpts.PublishAsync.StallWait = 50;
  return natsConnection_JetStream(&js_, connection_, &jsOpts) == NATS_OK;
}

void NatsConnection::Detach() {
  {
    // Clearing the gate first means the close below, and anything the library calls back later,
    // reaches no code of this connection, so OnClosed reports no lost node for an intended close.
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->connection = nullptr;
  }
  natsConnection_Close(connection_);
}

void NatsConnection::Destroy() {
  // The JetStream context is freed before the connection it was made on.
  jsCtx_Destroy(js_);
  js_ = nullptr;
  natsConnection_Destroy(connection_);
  connection_ = nullptr;
}

natsStatus NatsConnection::Subscribe(const std::string& subject, natsSubscription** subscription) {
  return natsConnection_Subscribe(subscription, connection_, subject.c_str(), OnMessage, gate_);
}

bool NatsConnection::Publish(const std::string& subject, const std::string& data) {
  return natsConnection_Publish(connection_, subject.c_str(), data.data(),
                                static_cast<int>(data.size())) == NATS_OK;
}

void NatsConnection::PublishRequest(const std::string& subject, const std::string& reply,
                                    const std::string& data) {
  natsConnection_PublishRequest(connection_, subject.c_str(), reply.c_str(), data.data(),
                                static_cast<int>(data.size()));
}

bool NatsConnection::Flush() {
  return natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) == NATS_OK;
}

bool NatsConnection::Refused(const std::string& subject) const {
  const char* last = nullptr;
  // A refusal is recognized when the connection's last error is a permission error whose text
  // mentions the subject.
  return natsConnection_GetLastError(connection_, &last) == NATS_NOT_PERMITTED && last &&
         std::string(last).find(subject) != std::string::npos;
}

void NatsConnection::Log(const wxString& line) const {
  if (options_.log) options_.log(line);
}

bool NatsConnection::TakeReconnected() {
  // The flag is cleared as it is read, so each regained node is reported once.
  const bool reconnected = reconnected_;
  reconnected_ = false;
  return reconnected;
}

void NatsConnection::OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  // The message is destroyed here whether or not the gate still led to a connection, so events_
  // must not keep it.
  ThroughGate(closure, [msg](NatsConnection* self) { self->events_->OnMessage(msg); });
  natsMsg_Destroy(msg);
}

void NatsConnection::OnReconnected(natsConnection* connection, void* closure) {
  ThroughGate(closure, [connection](NatsConnection* self) {
    // Stays empty if the URL cannot be had; 256 bytes bound what is logged.
    char url[256] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof(url));
    self->Log(wxString::Format("Reconnected to NATS at %s", url));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->reconnected_ = true;
    // Wakes the worker, which then sees the flag through TakeReconnected.
    self->wake_.notify_all();
  });
}

void NatsConnection::OnDisconnected(natsConnection*, void* closure) {
  ThroughGate(closure, [](NatsConnection* self) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A node lost during a deliberate close is not logged.
    if (!self->closing_) self->Log("Lost the NATS node; trying the others");
  });
}

void NatsConnection::OnClosed(natsConnection*, void* closure) {
  ThroughGate(closure, [](NatsConnection* self) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // lost_ lets the kDisconnected message go out once, and not at all while closing.
    if (self->closing_ || self->lost_) return;
    self->lost_ = true;
    self->Log("No NATS node can be reached");
    HubMessage message;
    message.kind = HubMessage::kDisconnected;
    self->Deliver(message);
  });
}

void NatsConnection::OnError(natsConnection* connection, natsSubscription*, natsStatus status,
                             void* closure) {
  ThroughGate(closure, [connection, status](NatsConnection* self) {
    const char* text = nullptr;
    natsConnection_GetLastError(connection, &text);
    self->Log(wxString::Format(
        "NATS: %s", text ? wxString::FromUTF8(text) : wxString(natsStatus_GetText(status))));
  });
}

void NatsConnection::OnStoreAck(jsCtx*, natsMsg* msg, jsPubAck*, jsPubAckErr* error,
                                void* closure) {
  // The subject is copied before the message is destroyed; the lambda runs at once, so capturing
  // by reference is enough.
  const std::string subject = natsMsg_GetSubject(msg) ? natsMsg_GetSubject(msg) : "";
  ThroughGate(closure,
              [&](NatsConnection* self) { self->events_->OnStoreAck(subject, error != nullptr); });
  natsMsg_Destroy(msg);
}
