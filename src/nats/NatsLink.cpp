#include "nats/NatsLink.h"

#include <nats/nats.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/LogText.h"
#include "hub/HubCore.h"
#include "nats/DriverElection.h"
#include "nats/NatsCredentials.h"
#include "nats/NatsTlsProbe.h"
#include "nats/NatsWire.h"
#include "nats/TallySequencer.h"
#include "services/GXPClient.h"

namespace {

using namespace nats_wire;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> ServerList(const wxString& servers) {
  std::vector<std::string> list;
  for (wxString server : wxSplit(servers, ',', '\0')) {
    server.Trim(true).Trim(false);
    if (!server.empty()) list.push_back(server.ToStdString());
  }
  return list;
}

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

// Tallies a kept or held message carries at most: what a subscriber may have to hold back.
constexpr size_t kMaxKeptMessages = 1024;
constexpr size_t kMaxKeptBytes = 8 * 1024 * 1024;
constexpr size_t kMaxHeldMessages = 4096;
// The largest replay answer; a subscriber asks again for the rest.
constexpr size_t kMaxReplayBytes = 512 * 1024;
// Key-value writes under way at once, and the wait before one that failed is sent again.
constexpr size_t kMaxStoreInFlight = 512;
constexpr int64_t kStoreRetryMs = 250;
constexpr int64_t kTickMs = 20;

// The bucket's stream, and the subject a key is written on.
const char* const kStream = "KV_gxp";
std::string KeySubject(const std::string& key) { return nats_wire::kKeyPrefix + key; }

// A key's present value. Asked of any replica of the bucket (a direct get), so it is answered
// also while the replicas elect a new leader. NATS_NOT_FOUND when the key was never written.
natsStatus GetKey(jsCtx* js, const std::string& key, std::string* value, uint64_t* revision) {
  const std::string subject = KeySubject(key);
  jsDirectGetMsgOptions opts;
  jsDirectGetMsgOptions_Init(&opts);
  opts.LastBySubject = subject.c_str();
  jsOptions wait;
  jsOptions_Init(&wait);
  wait.Wait = kNatsRequestTimeoutMs;
  natsMsg* msg = nullptr;
  const natsStatus status = js_DirectGetMsg(&msg, js, kStream, &wait, &opts);
  if (status != NATS_OK) return status;
  value->assign(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  if (revision) *revision = natsMsg_GetSequence(msg);
  natsMsg_Destroy(msg);
  return NATS_OK;
}

// What a cell holds, for a log line: at most 64 bytes, as UTF-8 where it is.
wxString ShownBytes(const std::string& value) {
  const std::string head = value.substr(0, 64);
  const wxString text = wxString::FromUTF8(head.data(), head.size());
  return text.empty() && !head.empty() ? wxString::From8BitData(head.data(), head.size()) : text;
}

// The lease cells in the bucket.
class LeaseBucket : public LeaseStore {
 public:
  LeaseBucket(jsCtx* js, std::function<void(const wxString&)> log)
      : js_(js), log_(std::move(log)) {}

  Result Read(unsigned device, LeaseCell* cell) override {
    std::string value;
    uint64_t revision = 0;
    const natsStatus status = GetKey(js_, nats_wire::LeaseKey(device), &value, &revision);
    if (status == NATS_NOT_FOUND) {
      *cell = LeaseCell();
      return kDone;
    }
    if (status != NATS_OK) return kUnavailable;
    nats_wire::LeaseText text;
    wxString error;
    const bool valid = nats_wire::DecodeLease(value.data(), value.size(), &text, &error);
    cell->exists = true;
    cell->revision = revision;
    cell->unreadable = !valid;
    if (!valid) {
      // Nobody's: the election writes a good one over it by compare-and-set.
      Log(
          wxString::Format("The TxRx lease of device %u is unreadable (%s: '%s'): it is taken as "
                           "nobody's and replaced",
                           device, error, EscapeForLog(ShownBytes(value))));
      text = nats_wire::LeaseText();
    }
    cell->owner = text.owner;
    cell->epoch = text.epoch != 0 ? text.epoch : cell->revision;
    return kDone;
  }

  Result Write(unsigned device, const nats_wire::LeaseText& lease, uint64_t expected,
               uint64_t* revision) override {
    const std::string subject = KeySubject(nats_wire::LeaseKey(device));
    const std::string data = nats_wire::EncodeLease(lease);
    jsPubOptions opts;
    jsPubOptions_Init(&opts);
    opts.MaxWait = kNatsRequestTimeoutMs;
    if (expected == 0) {
      opts.ExpectNoMessage = true;
    } else {
      opts.ExpectLastSubjectSeq = expected;
    }
    jsPubAck* ack = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    const natsStatus status = js_Publish(&ack, js_, subject.c_str(), data.data(),
                                         static_cast<int>(data.size()), &opts, &code);
    if (status == NATS_OK) {
      *revision = ack->Sequence;
      jsPubAck_Destroy(ack);
      return kDone;
    }
    if (code == JSStreamWrongLastSequenceErr) return kConflict;
    if (status == NATS_NOT_PERMITTED) {
      Log(wxString::Format("The TxRx lease of device %u may not be written by this workstation",
                           device));
    }
    return kUnavailable;
  }

 private:
  void Log(const wxString& line) const {
    if (log_) log_(line);
  }

  jsCtx* js_;
  std::function<void(const wxString&)> log_;
};

}  // namespace

class NatsLink;

// What every callback of the library reaches the link through. Close cuts the link off under
// the gate's lock, so no callback that the library still makes afterwards (they run on its
// threads, and may come after the connection is closed) touches a link that has gone. Gates
// are never freed while the process runs: the library may hold one to the end.
struct NatsGate {
  std::mutex mutex;
  NatsLink* link = nullptr;

  static NatsGate* Make(NatsLink* link) {
    static std::mutex listMutex;
    // Never destroyed: the library's threads may still call through a gate while the process
    // exits.
    static auto* const gates = new std::deque<NatsGate>;
    std::lock_guard<std::mutex> lock(listMutex);
    gates->emplace_back();
    gates->back().link = link;
    return &gates->back();
  }
};

bool CheckNatsOptions(const NatsLinkOptions& options, unsigned* workstation, wxString* error) {
  *workstation = 0;
  if (ServerList(options.servers).empty()) {
    *error = "GXP_NATS names no server";
    return false;
  }
  if (!options.credentials.empty() &&
      !ReadCredentialsWorkstation(options.credentials, workstation, error)) {
    return false;
  }
  return true;
}

class NatsLink : public HubLink {
 public:
  explicit NatsLink(const NatsLinkOptions& options) : options_(options) {
    for (const auto& [name, router] : options_.installation.routers) {
      routing_[name] = router.routing;
    }
    std::random_device random;
    nonce_ = (static_cast<uint64_t>(random()) << 32) ^ random() ^ static_cast<uint64_t>(WallMs());
  }
  ~NatsLink() override { Close(); }

  // Connects as `workstation`. False with `error` set.
  bool Connect(unsigned workstation, wxString* error);

  bool Open(HubPeer* peer, unsigned workstation) override;
  void Close() override;
  int RegisterDevice(unsigned device) override;
  int GetDriverMode(unsigned device) override;
  bool SetDriverMode(unsigned device, int mode) override;
  void Subscribe(unsigned device, unsigned first, unsigned last) override;
  void Unsubscribe(unsigned device) override;
  bool Write(unsigned device, unsigned slot, const wxString& text) override;
  bool Poll(unsigned device, unsigned first, unsigned last, bool poll) override;
  bool TallyBatch(unsigned device, unsigned workstation,
                  const std::vector<HubMessage::Tally>& tallies) override;
  wxString Read(unsigned device, unsigned slot) override;
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override;
  // The bucket is read name by name: the caller falls back to DatabaseGetName.
  bool DatabaseGetNames(unsigned, unsigned, std::vector<HubMessage::Tally>* names) override {
    names->clear();
    return false;
  }
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override;
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;
  // Writes, polls and subscriptions flush as they go: what is left to wait for is the broker.
  bool Sync() override {
    return open_ && natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) == NATS_OK;
  }

 private:
  // A message this TxRx sends, with the key-value write it makes (key empty: none).
  struct Output {
    std::string subject;
    std::string data;
    std::string key;
    std::string value;
  };
  struct Kept {
    unsigned addressee;
    uint64_t seq;
    std::string data;  // fenced
  };
  // This process as one device's driver.
  struct Driver {
    std::unique_ptr<DriverElection> election;
    bool reportedTxRx = false;
    bool busy = false;                 // a store step is under way
    uint64_t term = 0;                 // the term the counters and the kept messages belong to
    std::map<unsigned, uint64_t> seq;  // last number sent, by addressee
    std::deque<Kept> kept;
    size_t keptBytes = 0;
    std::deque<Output> held;  // while the TxRx is not sure to be one
    // What the TxRx published to everyone, as this standby saw it: stored again when it takes
    // over, since the stored values the replaced TxRx had not written yet are dropped.
    std::map<unsigned, std::string> mirror;
    bool instancesSent = false;
    wxString instances;
  };
  struct Range {
    unsigned first, last;
  };
  struct Subscription {
    natsSubscription* everyone = nullptr;
    natsSubscription* mine = nullptr;
  };
  struct RoutePoll {
    wxString router;
    unsigned first, last;
  };

  bool Bucket();
  // True when the broker refused this connection something on `subject` (a refusal comes back
  // before the answer to a flush that follows it).
  bool Refused(const std::string& subject) const;
  // A key's value as text ("" when never written or unreachable).
  wxString GetText(const std::string& key);
  void Log(const wxString& line) const {
    if (options_.log) options_.log(line);
  }
  void Deliver(const HubMessage& message) {
    if (peer_ && !closing_) peer_->Deliver(message);
  }

  // Called with mutex_ held. Tells the driver its mode when it changed, and logs the change
  // with `why` unless it is empty (a standby registering).
  void CheckMode(unsigned device, Driver& driver, const wxString& why);
  void Send(Driver& driver, Output output);
  void Publish(const Output& output);
  // Publishes and stores `instances` as the device's instance text, in the driver's term; false
  // when it cannot be encoded. mutex_ held.
  bool PublishInstances(unsigned device, const Driver& driver, const wxString& instances);
  void StoreLater(const std::string& key, const std::string& value);
  Driver* SendingDriver();
  void Sequenced(TallySequencer::Output& out);
  void Ask(const TallySequencer::Ask& ask);

  // Message threads.
  natsStatus SubscribeTo(const std::string& subject, natsSubscription** subscription);
  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  void Handle(natsMsg* msg);
  void HandleBeat(const Subject& subject, const char* data, int size);
  void HandleReplayRequest(const Subject& subject, const char* data, int size, const char* reply);
  void HandleTally(const Subject& subject, const char* data, int size);
  void HandleReplay(const std::string& subject, const char* data, int size);
  void HandleRoute(const char* data, int size);
  static void OnReconnected(natsConnection*, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnClosed(natsConnection*, void* closure);
  static void OnError(natsConnection*, natsSubscription*, natsStatus status, void* closure);
  static void OnStoreAck(jsCtx*, natsMsg* msg, jsPubAck* ack, jsPubAckErr* error, void* closure);

  // Worker thread.
  void Work();
  void Tick();
  void WriteStore();
  void PollRoutes(const RoutePoll& poll);

  const NatsLinkOptions options_;
  uint64_t nonce_ = 0;
  unsigned workstation_ = 0;
  std::string inbox_;  // this workstation's reply subjects begin with it
  NatsGate* gate_ = nullptr;
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;
  bool bucketChecked_ = false;  // this driver has made sure the bucket exists
  std::unique_ptr<LeaseBucket> leases_;
  natsSubscription* routes_ = nullptr;
  natsSubscription* replies_ = nullptr;
  std::thread worker_;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  HubPeer* peer_ = nullptr;  // not owned
  bool open_ = false;
  bool closing_ = false;
  bool lost_ = false;
  std::map<unsigned, Driver> drivers_;
  std::map<unsigned, natsSubscription*> driverSubscriptions_;
  std::map<unsigned, std::vector<Range>> ranges_;
  std::map<unsigned, Subscription> subscriptions_;
  TallySequencer sequencer_;
  std::map<unsigned, uint64_t> instanceTerms_;        // by device: the latest term heard
  std::map<std::string, std::string> storePending_;   // subject -> value
  std::map<std::string, std::string> storeInFlight_;  // subject -> value
  int64_t storeRetryAt_ = 0;
  std::map<wxString, std::map<unsigned, unsigned>> routing_;  // router -> destination -> source
  std::map<wxString, std::set<unsigned>> routesRead_;         // destinations read from the bucket
  std::deque<RoutePoll> routePolls_;
  bool reconnected_ = false;
};

std::unique_ptr<HubLink> CreateNatsLink(const NatsLinkOptions& options, wxString* error) {
  unsigned proven = 0;
  if (!CheckNatsOptions(options, &proven, error)) return nullptr;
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
  if (!link->Connect(workstation, error)) return nullptr;
  return link;
}

void KeepOpenSslUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

bool NatsLink::Connect(unsigned workstation, wxString* error) {
  workstation_ = workstation;
  // Reply subjects of their own: the broker lets each workstation read only its own.
  inbox_ = "_INBOX.ws" + std::to_string(workstation);
  gate_ = NatsGate::Make(this);
  natsOptions* opts = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return false;
  std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> owned(opts, natsOptions_Destroy);
  const std::vector<std::string> servers = ServerList(options_.servers);
  std::vector<const char*> urls;
  bool tls = !options_.credentials.empty() || !options_.authority.empty();
  for (const std::string& server : servers) {
    urls.push_back(server.c_str());
    if (server.rfind("tls://", 0) == 0) tls = true;
  }
  const std::string name = "gxp ws" + std::to_string(workstation);
  natsStatus status = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  if (status == NATS_OK) status = natsOptions_SetName(opts, name.c_str());
  if (status == NATS_OK) status = natsOptions_SetTimeout(opts, 2000);
  if (status == NATS_OK) status = natsOptions_SetReconnectWait(opts, 250);
  if (status == NATS_OK) {
    status = natsOptions_SetMaxReconnect(opts, kNatsGiveUpMs / 250);
  }
  if (status == NATS_OK) status = natsOptions_SetReconnectJitter(opts, 50, 100);
  if (status == NATS_OK) status = natsOptions_SetPingInterval(opts, 1000);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(opts, 3);
  // Left to itself the library writes at its flusher's next whole millisecond. A turn's tallies
  // leave as one message per device and addressee (TallyBatch), so sending each at once costs
  // no more writes and takes the millisecond off every round trip.
  if (status == NATS_OK) status = natsOptions_SetSendAsap(opts, true);
  // One delivery thread for every subscription: messages are handled in the order they came.
  if (status == NATS_OK) status = natsOptions_UseGlobalMessageDelivery(opts, true);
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

bool NatsLink::Bucket() {
  if (bucketChecked_) return true;
  // Made by the first driver; making it again with the same settings changes nothing. A new
  // cluster elects its leaders first, so this may take a few tries.
  char** servers = nullptr;
  int count = 0;
  int replicas = 1;
  if (natsConnection_GetServers(connection_, &servers, &count) == NATS_OK) {
    replicas = std::min(3, std::max(1, count));
    for (int i = 0; i < count; ++i) free(servers[i]);
    free(servers);
  }
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = kBucket;
  config.History = 1;
  config.Replicas = replicas;
  config.StorageType = js_FileStorage;
  config.MaxValueSize = static_cast<int32_t>(HubFrame::kMaxBody);
  const int64_t end = SteadyMs() + kNatsBucketTimeoutMs;
  while (true) {
    kvStore* kv = nullptr;
    const natsStatus status = js_CreateKeyValue(&kv, js_, &config);
    if (status == NATS_OK) {
      kvStore_Destroy(kv);
      bucketChecked_ = true;
      return true;
    }
    if (Refused("$JS.API.STREAM.CREATE")) {
      Log(wxString::Format("This workstation may not make the NATS key-value bucket '%s'",
                           kBucket));
      return false;
    }
    if (SteadyMs() > end) {
      Log(wxString::Format("The NATS key-value bucket '%s' cannot be made: %s", kBucket,
                           nats_GetLastError(nullptr)));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool NatsLink::Refused(const std::string& subject) const {
  const char* last = nullptr;
  return natsConnection_GetLastError(connection_, &last) == NATS_NOT_PERMITTED && last &&
         std::string(last).find(subject) != std::string::npos;
}

wxString NatsLink::GetText(const std::string& key) {
  std::string value;
  if (!open_ || GetKey(js_, key, &value, nullptr) != NATS_OK) return wxString();
  return wxString::FromUTF8(value.data(), value.size());
}

bool NatsLink::Open(HubPeer* peer, unsigned workstation) {
  if (open_) return true;
  if (!connection_) return false;
  if (workstation != workstation_) {
    Log(wxString::Format("This NATS link is workstation %u's, not %u's", workstation_,
                         workstation));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = peer;
  }
  const std::string replySubjects = inbox_ + ".replay." + std::to_string(nonce_) + ".>";
  jsOptions jsOpts;
  jsOptions_Init(&jsOpts);
  jsOpts.Wait = kNatsRequestTimeoutMs;
  jsOpts.PublishAsync.MaxPending = 4 * kMaxStoreInFlight;
  jsOpts.PublishAsync.AckHandler = OnStoreAck;
  jsOpts.PublishAsync.AckHandlerClosure = gate_;
  jsOpts.PublishAsync.StallWait = 50;
  if (natsConnection_JetStream(&js_, connection_, &jsOpts) != NATS_OK) {
    Close();
    return false;
  }
  leases_ = std::make_unique<LeaseBucket>(js_, options_.log);
  if (SubscribeTo(kRouteSubject, &routes_) != NATS_OK ||
      SubscribeTo(replySubjects, &replies_) != NATS_OK ||
      natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) != NATS_OK) {
    Log(wxString::Format("NATS refused this client's subscriptions: %s",
                         nats_GetLastError(nullptr)));
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = false;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  worker_ = std::thread([this] { Work(); });
  return true;
}

void NatsLink::Close() {
  if (!connection_) return;
  std::vector<std::pair<unsigned, LeaseCell>> handovers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [device, driver] : drivers_) {
      if (driver.election->IsTxRx()) handovers.emplace_back(device, driver.election->Lease());
    }
  }
  // A TxRx leaving hands over to the longest-registered other driver at once, rather than
  // letting it wait for the silence, and says who is left.
  for (const auto& [device, seen] : handovers) {
    unsigned successor = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Driver& driver = drivers_.at(device);
      const int64_t now = SteadyMs();
      successor = driver.election->Successor(now);
      if (driver.election->MaySend(now)) {
        PublishInstances(device, driver, driver.election->InstancesAfterLeaving(now, successor));
      }
    }
    LeaseCell cell;
    const LeaseStore::Result result =
        SwapLease(leases_.get(), device, LeaseExpectation::Of(seen), successor, false, &cell);
    std::lock_guard<std::mutex> lock(mutex_);
    drivers_.at(device).election->OnPerformed(result, cell, SteadyMs());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The leaving beat names the new term, so the successor needs no silence to know it.
    for (auto& [device, driver] : drivers_) {
      if (!driver.election->Started()) continue;
      const std::string data = EncodeBeat(driver.election->MakeBeat(true, SteadyMs()));
      natsConnection_Publish(connection_, BeatSubject(device, workstation_).c_str(), data.data(),
                             static_cast<int>(data.size()));
    }
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // What is still to be stored goes now, waiting a little for it.
  if (js_) {
    WriteStore();
    jsPubOptions wait;
    jsPubOptions_Init(&wait);
    wait.MaxWait = kNatsRequestTimeoutMs;
    js_PublishAsyncComplete(js_, &wait);
  }
  natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = nullptr;
    open_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->link = nullptr;
  }
  natsConnection_Close(connection_);
  for (auto& [device, subscription] : subscriptions_) {
    natsSubscription_Destroy(subscription.everyone);
    natsSubscription_Destroy(subscription.mine);
  }
  subscriptions_.clear();
  for (auto& [device, subscription] : driverSubscriptions_) natsSubscription_Destroy(subscription);
  driverSubscriptions_.clear();
  natsSubscription_Destroy(routes_);
  natsSubscription_Destroy(replies_);
  routes_ = replies_ = nullptr;
  leases_.reset();
  jsCtx_Destroy(js_);
  js_ = nullptr;
  natsConnection_Destroy(connection_);
  connection_ = nullptr;
  drivers_.clear();
  ranges_.clear();
}

int NatsLink::RegisterDevice(unsigned device) {
  if (!open_) return kRegisterCannotConnect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drivers_.count(device)) return kRegisterAlreadyRunning;
    drivers_[device].election = std::make_unique<DriverElection>(workstation_, nonce_, WallMs());
  }
  natsSubscription* subscription = nullptr;
  const auto refuse = [&](int result) {
    if (subscription) {
      natsSubscription_Unsubscribe(subscription);
      natsSubscription_Destroy(subscription);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    drivers_.erase(device);
    return result;
  };
  if (SubscribeTo(DriverSubjects(device), &subscription) != NATS_OK ||
      natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) != NATS_OK) {
    Log(wxString::Format("NATS refused this workstation as a driver of device %u: %s", device,
                         nats_GetLastError(nullptr)));
    return refuse(kRegisterCannotConnect);
  }
  // The broker's permissions say who may drive the device: for the others driver mode is off.
  if (Refused(DriverSubjects(device))) {
    Log(wxString::Format("This workstation may not be a driver of device %u", device));
    return refuse(kRegisterDriverModeDisabled);
  }
  if (!Bucket()) {
    return refuse(Refused("$JS.API.STREAM.CREATE") ? kRegisterDriverModeDisabled
                                                   : kRegisterCannotConnect);
  }
  // The cell, then the others' heartbeats: a living owner is heard within a beat or two.
  const int64_t giveUp = SteadyMs() + 5000;
  LeaseCell cell;
  while (leases_->Read(device, &cell) != LeaseStore::kDone) {
    if (SteadyMs() > giveUp) {
      Log(wxString::Format("The TxRx lease of device %u cannot be read", device));
      return refuse(kRegisterCannotConnect);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (cell.exists) {
    const int64_t start = SteadyMs();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      std::lock_guard<std::mutex> lock(mutex_);
      DriverElection& election = *drivers_.at(device).election;
      const int64_t now = SteadyMs();
      if (election.HeardTwin()) break;
      const bool listened = now - start >= DriverElection::kListenMs;
      if (listened && !election.ShouldTakeAtStart(cell, now)) break;
      if (now - start >= DriverElection::kSilentMs) break;
    }
  }
  bool take = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DriverElection& election = *drivers_.at(device).election;
    if (election.HeardTwin()) return refuse(kRegisterAlreadyRunning);
    take = election.ShouldTakeAtStart(cell, SteadyMs());
  }
  LeaseCell after = cell;
  LeaseStore::Result result = LeaseStore::kDone;
  while (take) {
    result =
        SwapLease(leases_.get(), device, LeaseExpectation::Of(cell), workstation_, false, &after);
    if (result != LeaseStore::kUnavailable) break;
    if (SteadyMs() > giveUp) {
      Log(wxString::Format("The TxRx lease of device %u cannot be written", device));
      return refuse(kRegisterCannotConnect);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  driverSubscriptions_[device] = subscription;
  Driver& driver = drivers_.at(device);
  const int64_t now = SteadyMs();
  if (take) {
    driver.election->OnPerformed(result, after, now);
  } else {
    driver.election->OnCell(cell, now);
  }
  driver.election->Start(now);
  driver.reportedTxRx = !driver.election->IsTxRx();  // so that CheckMode tells the driver
  CheckMode(device, driver,
            driver.election->IsTxRx() ? "it registered and no living driver held the lease" : "");
  wake_.notify_all();
  return kRegisterOk;
}

int NatsLink::GetDriverMode(unsigned device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = drivers_.find(device);
  if (found == drivers_.end() || !found->second.election->Started()) return kDriverModeJustStarted;
  return found->second.election->IsTxRx() ? kDriverModeTxRx : kDriverModeRxOnly;
}

bool NatsLink::SetDriverMode(unsigned device, int mode) {
  if (mode != kDriverModeTxRx && mode != kDriverModeRxOnly) return false;
  LeaseExpectation expected;
  unsigned owner = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = drivers_.find(device);
    if (found == drivers_.end() || !found->second.election->Started()) return false;
    Driver& driver = found->second;
    const bool txrx = driver.election->IsTxRx();
    if ((mode == kDriverModeTxRx) == txrx) {
      // Nothing changes; the driver is told its mode as the hub does.
      HubMessage message;
      message.kind = HubMessage::kModeChanged;
      message.device = device;
      message.mode = mode;
      Deliver(message);
      return true;
    }
    if (mode == kDriverModeTxRx) {
      owner = workstation_;  // from whoever holds it
    } else {
      expected = LeaseExpectation::Of(driver.election->Lease());
      owner = driver.election->Successor(SteadyMs());
    }
    driver.busy = true;
  }
  LeaseCell cell;
  const LeaseStore::Result result = SwapLease(leases_.get(), device, expected, owner, false, &cell);
  std::lock_guard<std::mutex> lock(mutex_);
  Driver& driver = drivers_.at(device);
  driver.busy = false;
  const int64_t now = SteadyMs();
  driver.election->OnPerformed(result, cell, now);
  CheckMode(
      device, driver,
      mode == kDriverModeTxRx ? "this workstation asked for it" : "this workstation gave it up");
  // Say so at once: the old TxRx steps down on hearing of the new term.
  const std::string data = EncodeBeat(driver.election->MakeBeat(false, now));
  natsConnection_Publish(connection_, BeatSubject(device, workstation_).c_str(), data.data(),
                         static_cast<int>(data.size()));
  if (result != LeaseStore::kDone) {
    Log(wxString::Format("Device %u stays %s: the TxRx lease could not be changed", device,
                         driver.election->IsTxRx() ? "TxRx" : "RxOnly"));
  }
  return result == LeaseStore::kDone;
}

void NatsLink::CheckMode(unsigned device, Driver& driver, const wxString& why) {
  const bool txrx = driver.election->IsTxRx();
  if (txrx == driver.reportedTxRx) return;
  driver.reportedTxRx = txrx;
  const LeaseCell& lease = driver.election->Lease();
  if (!why.empty()) {
    const auto term = static_cast<unsigned long long>(lease.epoch);
    Log(lease.owner == 0 ? wxString::Format("Device %u: no driver is TxRx now (term %llu): %s",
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
    for (const auto& [slot, text] : driver.mirror) StoreLater(SlotKey(device, slot), text);
    driver.mirror.clear();
  } else {
    if (!driver.held.empty()) {
      Log(
          wxString::Format("Dropped %zu messages of device %u held while this instance was not "
                           "sure to be TxRx",
                           driver.held.size(), device));
    }
    driver.held.clear();
    // Stored values of a term that is over would overwrite the new TxRx's.
    const std::string slots =
        nats_wire::kKeyPrefix + std::string("slot.") + std::to_string(device) + ".";
    const std::string names =
        nats_wire::kKeyPrefix + std::string("name.") + std::to_string(device) + ".";
    const std::string instances = nats_wire::kKeyPrefix + SlotKey(HubCore::kInternalDevice, device);
    for (auto it = storePending_.begin(); it != storePending_.end();) {
      const std::string& key = it->first;
      const bool ours = key.rfind(slots, 0) == 0 || key.rfind(names, 0) == 0 || key == instances;
      it = ours ? storePending_.erase(it) : std::next(it);
    }
  }
  HubMessage message;
  message.kind = HubMessage::kModeChanged;
  message.device = device;
  message.mode = txrx ? kDriverModeTxRx : kDriverModeRxOnly;
  Deliver(message);
}

void NatsLink::Subscribe(unsigned device, unsigned first, unsigned last) {
  if (!open_ || first < 1 || last > HubCore::kSlotCount || first > last) return;
  bool subscribe = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = ranges_[device];
    subscribe = list.empty() && !subscriptions_.count(device);
    list.push_back(Range{first, last});
  }
  if (!subscribe) return;
  Subscription subscription;
  natsStatus status = NATS_OK;
  if (device == HubCore::kInternalDevice) {
    status = SubscribeTo(AllInstancesSubject(), &subscription.everyone);
  } else {
    status = SubscribeTo(TallySubject(device, 0), &subscription.everyone);
    if (status == NATS_OK)
      status = SubscribeTo(TallySubject(device, workstation_), &subscription.mine);
  }
  // Subscribed once the server has it: a poll or write that follows is ordered after it.
  if (status == NATS_OK) status = natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs);
  if (status != NATS_OK) {
    Log(wxString::Format("NATS refused the subscription to device %u: %s", device,
                         nats_GetLastError(nullptr)));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_[device] = subscription;
}

void NatsLink::Unsubscribe(unsigned device) {
  Subscription subscription;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.erase(device);
    const auto found = subscriptions_.find(device);
    if (found == subscriptions_.end()) return;
    subscription = found->second;
    subscriptions_.erase(found);
    sequencer_.Forget(device);
  }
  for (natsSubscription* sub : {subscription.everyone, subscription.mine}) {
    if (!sub) continue;
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
}

bool NatsLink::Write(unsigned device, unsigned slot, const wxString& text) {
  if (!open_ || slot < 1 || slot > HubCore::kSlotCount) return false;
  HubFrame frame;
  frame.type = HubFrame::kWrite;
  frame.device = device;
  frame.slot = slot;
  frame.text = text;
  std::string body;
  wxString error;
  if (!EncodeBody(frame, &body, &error)) {
    Log(wxString::Format("Slot %u of device %u cannot be written: %s", slot, device, error));
    return false;
  }
  const std::string subject = WriteSubject(device, workstation_);
  if (natsConnection_Publish(connection_, subject.c_str(), body.data(),
                             static_cast<int>(body.size())) != NATS_OK ||
      natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) != NATS_OK) {
    return false;
  }
  return !Refused(subject);
}

bool NatsLink::Poll(unsigned device, unsigned first, unsigned last, bool poll) {
  if (!open_ || first < 1 || last > HubCore::kSlotCount || first > last) return false;
  HubFrame frame;
  frame.type = HubFrame::kPoll;
  frame.device = device;
  frame.first = first;
  frame.last = last;
  frame.poll = poll;
  std::string body;
  if (!EncodeBody(frame, &body)) return false;
  const std::string subject = PollSubject(device, workstation_);
  return natsConnection_Publish(connection_, subject.c_str(), body.data(),
                                static_cast<int>(body.size())) == NATS_OK &&
         natsConnection_FlushTimeout(connection_, kNatsRequestTimeoutMs) == NATS_OK &&
         !Refused(subject);
}

bool NatsLink::PublishInstances(unsigned device, const Driver& driver, const wxString& instances) {
  HubFrame frame;
  frame.type = HubFrame::kSlotChanged;
  frame.device = HubCore::kInternalDevice;
  frame.tallies.push_back({device, instances});
  std::string body;
  if (!EncodeBody(frame, &body)) return false;
  Output output;
  output.subject = InstancesSubject(device);
  output.data = EncodeFenced(Fence{driver.term, 1}, body);
  output.key = SlotKey(HubCore::kInternalDevice, device);
  output.value = Utf8(instances);
  Publish(output);
  return true;
}

void NatsLink::Send(Driver& driver, Output output) {
  if (driver.election->MaySend(SteadyMs())) {
    Publish(output);
    return;
  }
  // Not sure to be TxRx any more: held until the lease is confirmed, dropped if it is not.
  if (driver.held.size() >= kMaxHeldMessages) {
    driver.held.pop_front();
    if (driver.held.size() == kMaxHeldMessages - 1) Log("Too many messages held: the oldest go");
  }
  driver.held.push_back(std::move(output));
}

void NatsLink::Publish(const Output& output) {
  if (!output.subject.empty()) {
    natsConnection_Publish(connection_, output.subject.c_str(), output.data.data(),
                           static_cast<int>(output.data.size()));
  }
  if (!output.key.empty()) StoreLater(output.key, output.value);
}

void NatsLink::StoreLater(const std::string& key, const std::string& value) {
  storePending_[nats_wire::kKeyPrefix + key] = value;
}

bool NatsLink::TallyBatch(unsigned device, unsigned workstation,
                          const std::vector<HubMessage::Tally>& all) {
  std::vector<HubMessage::Tally> tallies;
  for (const auto& tally : all) {
    if (tally.slot >= 1 && tally.slot <= HubCore::kSlotCount) tallies.push_back(tally);
  }
  if (tallies.empty()) return false;
  HubFrame frame;
  frame.type = HubFrame::kSlotChanged;
  frame.device = device;
  frame.workstation = workstation;
  frame.tallies = tallies;
  // Cut into messages that each fit a frame; nothing goes when one tally cannot.
  std::vector<std::string> bodies;
  wxString error;
  size_t failed = 0;
  if (!EncodeBodies(frame, &bodies, &error, &failed)) {
    Log(wxString::Format("A tally of slot %u of device %u cannot be sent: %s", tallies[failed].slot,
                         device, error));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = drivers_.find(device);
  if (found == drivers_.end() || !found->second.election->IsTxRx()) return false;
  Driver& driver = found->second;
  for (const std::string& body : bodies) {
    Output output;
    output.subject = TallySubject(device, workstation);
    output.data = EncodeFenced(Fence{driver.term, ++driver.seq[workstation]}, body);
    driver.kept.push_back(Kept{workstation, driver.seq[workstation], output.data});
    driver.keptBytes += output.data.size();
    while (driver.kept.size() > kMaxKeptMessages || driver.keptBytes > kMaxKeptBytes) {
      driver.keptBytes -= driver.kept.front().data.size();
      driver.kept.pop_front();
    }
    Send(driver, std::move(output));
  }
  if (workstation == 0) {
    for (const auto& tally : tallies) {
      Output output;
      output.key = SlotKey(device, tally.slot);
      output.value = Utf8(tally.text);
      Send(driver, std::move(output));
    }
  }
  return true;
}

wxString NatsLink::Read(unsigned device, unsigned slot) { return GetText(SlotKey(device, slot)); }

wxString NatsLink::DatabaseGetName(unsigned device, unsigned database, unsigned index) {
  if (database != 0) return wxString();
  return GetText(NameKey(device, index));
}

bool NatsLink::DatabaseSetName(unsigned device, unsigned database, unsigned index,
                               const wxString& name) {
  if (database != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = drivers_.find(device);
  // Only the device's TxRx names its entries.
  if (found == drivers_.end() || !found->second.election->IsTxRx()) return false;
  Output output;
  output.key = NameKey(device, index);
  output.value = Utf8(name);
  Send(found->second, std::move(output));
  return true;
}

NatsLink::Driver* NatsLink::SendingDriver() {
  for (auto& [device, driver] : drivers_) {
    if (driver.election->IsTxRx()) return &driver;
  }
  return nullptr;
}

void NatsLink::RouterSwitch(const wxString& router, unsigned source, unsigned destination) {
  const auto definition = options_.installation.routers.find(router.Upper());
  if (definition == options_.installation.routers.end() || source < 1 ||
      source > definition->second.sources || destination < 1 ||
      destination > definition->second.destinations) {
    Log(wxString::Format("Route %u to %u on router '%s' refused: no such source or destination",
                         source, destination, router));
    return;
  }
  HubFrame frame;
  frame.type = HubFrame::kRouteMade;
  frame.router = definition->first;
  frame.source = source;
  frame.destination = destination;
  std::string body;
  if (!EncodeBody(frame, &body)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a TxRx moves routers.
  Driver* driver = SendingDriver();
  if (!driver) {
    Log(wxString::Format("Route %u to %u on router '%s' refused: this instance is not TxRx", source,
                         destination, router));
    return;
  }
  Output output;
  output.subject = kRouteSubject;
  output.data = body;
  output.key = RouteKey(definition->first, destination);
  output.value = std::to_string(source);
  Send(*driver, std::move(output));
}

void NatsLink::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  std::lock_guard<std::mutex> lock(mutex_);
  routePolls_.push_back(RoutePoll{router.Upper(), first, last});
  wake_.notify_all();
}

void NatsLink::PollRoutes(const RoutePoll& poll) {
  const auto definition = options_.installation.routers.find(poll.router);
  if (definition == options_.installation.routers.end()) return;
  const unsigned first = std::max(1u, poll.first);
  const unsigned last = std::min(poll.last, definition->second.destinations);
  // What the bucket holds comes first; destinations read once are kept up by the route events.
  for (unsigned destination = first; destination <= last; ++destination) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return;
      if (routesRead_[poll.router].count(destination)) continue;
    }
    std::string value;
    const natsStatus status = GetKey(js_, RouteKey(poll.router, destination), &value, nullptr);
    unsigned long source = 0;
    const bool found = status == NATS_OK &&
                       wxString::FromUTF8(value.data(), value.size()).ToULong(&source) &&
                       source >= 1 && source <= definition->second.sources;
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == NATS_OK || status == NATS_NOT_FOUND) routesRead_[poll.router].insert(destination);
    if (found) routing_[poll.router][destination] = static_cast<unsigned>(source);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& routes = routing_[poll.router];
  for (auto route = routes.lower_bound(first); route != routes.end() && route->first <= last;
       ++route) {
    HubMessage message;
    message.kind = HubMessage::kRouteMade;
    message.router = poll.router;
    message.destination = route->first;
    message.source = route->second;
    Deliver(message);
  }
}

natsStatus NatsLink::SubscribeTo(const std::string& subject, natsSubscription** subscription) {
  return natsConnection_Subscribe(subscription, connection_, subject.c_str(), OnMessage, gate_);
}

void NatsLink::OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* gate = static_cast<NatsGate*>(closure);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->link) gate->link->Handle(msg);
  }
  natsMsg_Destroy(msg);
}

void NatsLink::Handle(natsMsg* msg) {
  const char* subjectText = natsMsg_GetSubject(msg);
  const char* data = natsMsg_GetData(msg);
  const int size = natsMsg_GetDataLength(msg);
  if (subjectText && std::string(subjectText).rfind(inbox_ + ".replay.", 0) == 0) {
    HandleReplay(subjectText, data, size);
    return;
  }
  if (subjectText && std::string(subjectText) == kRouteSubject) {
    HandleRoute(data, size);
    return;
  }
  const Subject subject = ParseSubject(subjectText);
  switch (subject.kind) {
    case Kind::kWrite:
    case Kind::kPoll: {
      HubFrame frame;
      wxString error;
      const auto expected = subject.kind == Kind::kWrite ? HubFrame::kWrite : HubFrame::kPoll;
      if (!HubFrame::Decode(data, size, &frame, &error) || frame.type != expected ||
          frame.device != subject.device) {
        Log(wxString::Format("Refused a message from workstation %u to device %u: %s",
                             subject.workstation, subject.device,
                             error.empty() ? wxString("not what its subject says") : error));
        return;
      }
      HubMessage message;
      message.device = subject.device;
      message.workstation = subject.workstation;
      if (subject.kind == Kind::kWrite) {
        message.kind = HubMessage::kSlotWritten;
        message.slot = frame.slot;
        message.text = frame.text;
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
      std::lock_guard<std::mutex> lock(mutex_);
      const auto driver = drivers_.find(subject.device);
      if (driver != drivers_.end() && driver->second.election->Started()) Deliver(message);
      return;
    }
    case Kind::kBeat:
      HandleBeat(subject, data, size);
      return;
    case Kind::kReplay:
      HandleReplayRequest(subject, data, size, natsMsg_GetReply(msg));
      return;
    case Kind::kTally:
    case Kind::kInstances:
      HandleTally(subject, data, size);
      return;
    default:
      Log(wxString::Format("Ignored a message on '%s'",
                           Printable(subjectText, subjectText ? strlen(subjectText) : 0)));
      return;
  }
}

void NatsLink::HandleBeat(const Subject& subject, const char* data, int size) {
  DriverBeat beat;
  beat.workstation = subject.workstation;
  wxString error;
  if (!DecodeBeat(data, size, &beat, &error)) {
    Log(wxString::Format("Refused a heartbeat of workstation %u for device %u: %s",
                         subject.workstation, subject.device, error));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = drivers_.find(subject.device);
  if (found == drivers_.end()) return;
  found->second.election->OnBeat(beat, SteadyMs());
  if (found->second.election->Started()) {
    CheckMode(subject.device, found->second,
              wxString::Format("heard from workstation %u", subject.workstation));
  }
}

void NatsLink::HandleReplayRequest(const Subject& subject, const char* data, int size,
                                   const char* reply) {
  ReplayRequest request;
  wxString error;
  if (!reply || !DecodeReplayRequest(data, size, &request, &error)) return;
  // A workstation may have again what was for everyone or for itself, nothing else.
  if (request.addressee != 0 && request.addressee != subject.workstation) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = drivers_.find(subject.device);
  if (found == drivers_.end() || !found->second.election->MaySend(SteadyMs())) return;
  Driver& driver = found->second;
  // Asked about an earlier term: all of this one is new to the asker.
  const uint64_t from = request.epoch < driver.term ? 1 : request.from;
  if (request.epoch > driver.term) return;
  std::vector<std::string> messages;
  size_t bytes = 0;
  bool last = true;
  for (const Kept& kept : driver.kept) {
    if (kept.addressee != request.addressee || kept.seq < from) continue;
    if (bytes + kept.data.size() > kMaxReplayBytes) {
      last = false;
      break;
    }
    bytes += kept.data.size();
    messages.push_back(kept.data);
  }
  const std::string answer = EncodeReplay(last, messages);
  natsConnection_Publish(connection_, reply, answer.data(), static_cast<int>(answer.size()));
}

void NatsLink::HandleTally(const Subject& subject, const char* data, int size) {
  Fence fence;
  HubFrame frame;
  wxString error;
  const bool instances = subject.kind == Kind::kInstances;
  const unsigned device = instances ? HubCore::kInternalDevice : subject.device;
  if (!DecodeFenced(data, size, &fence, &frame, &error) || frame.device != device ||
      (instances && (frame.tallies.size() != 1 || frame.tallies[0].slot != subject.device)) ||
      (!instances && frame.workstation != subject.workstation)) {
    Log(wxString::Format("Refused tallies of device %u: %s", subject.device,
                         error.empty() ? wxString("not what their subject says") : error));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (instances) {
    // A whole text each time: the latest term's last one is the one that counts.
    uint64_t& term = instanceTerms_[subject.device];
    if (fence.epoch < term) return;
    term = fence.epoch;
    TallySequencer::Output out;
    out.deliver.push_back(std::move(frame));
    Sequenced(out);
    return;
  }
  TallySequencer::Output out;
  sequencer_.OnMessage(subject.device, subject.workstation, fence, std::move(frame), SteadyMs(),
                       &out);
  Sequenced(out);
}

void NatsLink::Sequenced(TallySequencer::Output& out) {
  if (out.lost)
    Log(wxString::Format("%llu tally messages were lost on the way",
                         static_cast<unsigned long long>(out.lost)));
  for (const TallySequencer::Ask& ask : out.ask) Ask(ask);
  for (HubFrame& frame : out.deliver) {
    const auto driver = drivers_.find(frame.device);
    if (frame.workstation == 0 && driver != drivers_.end()) {
      for (const auto& tally : frame.tallies) driver->second.mirror[tally.slot] = Utf8(tally.text);
    }
    const auto ranges = ranges_.find(frame.device);
    if (ranges == ranges_.end()) continue;
    HubMessage message;
    message.kind = HubMessage::kSlotChanged;
    message.device = frame.device;
    message.workstation = frame.workstation;
    for (const auto& tally : frame.tallies) {
      const bool covered = std::any_of(
          ranges->second.begin(), ranges->second.end(),
          [&](const Range& r) { return tally.slot >= r.first && tally.slot <= r.last; });
      if (covered) message.tallies.push_back(tally);
    }
    if (!message.tallies.empty()) Deliver(message);
  }
}

void NatsLink::Ask(const TallySequencer::Ask& ask) {
  const std::string reply = inbox_ + ".replay." + std::to_string(nonce_) + "." +
                            std::to_string(ask.device) + "." +
                            std::to_string(ask.request.addressee);
  const std::string data = EncodeReplayRequest(ask.request);
  natsConnection_PublishRequest(connection_, ReplaySubject(ask.device, workstation_).c_str(),
                                reply.c_str(), data.data(), static_cast<int>(data.size()));
}

void NatsLink::HandleReplay(const std::string& subject, const char* data, int size) {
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
    Log(wxString::Format("Refused a replay of device %lu: %s", device, error));
    return;
  }
  std::vector<std::pair<Fence, HubFrame>> decoded;
  for (const std::string& message : messages) {
    Fence fence;
    HubFrame frame;
    if (!DecodeFenced(message.data(), message.size(), &fence, &frame, &error) ||
        frame.device != device || frame.workstation != addressee) {
      Log(wxString::Format("Refused a replay of device %lu: %s", device, error));
      return;
    }
    decoded.emplace_back(fence, std::move(frame));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TallySequencer::Output out;
  sequencer_.OnReplay(static_cast<unsigned>(device), static_cast<unsigned>(addressee),
                      std::move(decoded), last, SteadyMs(), &out);
  Sequenced(out);
}

void NatsLink::HandleRoute(const char* data, int size) {
  HubFrame frame;
  wxString error;
  if (!HubFrame::Decode(data, size, &frame, &error) || frame.type != HubFrame::kRouteMade) {
    Log(wxString::Format("Refused a route event: %s", error));
    return;
  }
  const auto definition = options_.installation.routers.find(frame.router);
  if (definition == options_.installation.routers.end() || frame.source < 1 ||
      frame.source > definition->second.sources || frame.destination < 1 ||
      frame.destination > definition->second.destinations) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  routing_[frame.router][frame.destination] = frame.source;
  HubMessage message;
  message.kind = HubMessage::kRouteMade;
  message.router = frame.router;
  message.source = frame.source;
  message.destination = frame.destination;
  Deliver(message);
}

namespace {

// Runs `call` on the gate's link, if it is still there.
template <typename Call>
void ThroughGate(void* closure, Call call) {
  auto* gate = static_cast<NatsGate*>(closure);
  std::lock_guard<std::mutex> lock(gate->mutex);
  if (gate->link) call(gate->link);
}

}  // namespace

void NatsLink::OnReconnected(natsConnection* connection, void* closure) {
  ThroughGate(closure, [connection](NatsLink* link) {
    char url[256] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof(url));
    link->Log(wxString::Format("Reconnected to NATS at %s", url));
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->reconnected_ = true;
    link->wake_.notify_all();
  });
}

void NatsLink::OnDisconnected(natsConnection*, void* closure) {
  ThroughGate(closure, [](NatsLink* link) {
    std::lock_guard<std::mutex> lock(link->mutex_);
    if (!link->closing_) link->Log("Lost the NATS node; trying the others");
  });
}

void NatsLink::OnClosed(natsConnection*, void* closure) {
  ThroughGate(closure, [](NatsLink* link) {
    std::lock_guard<std::mutex> lock(link->mutex_);
    if (link->closing_ || link->lost_) return;
    link->lost_ = true;
    link->Log("No NATS node can be reached");
    HubMessage message;
    message.kind = HubMessage::kDisconnected;
    link->Deliver(message);
  });
}

void NatsLink::OnError(natsConnection* connection, natsSubscription*, natsStatus status,
                       void* closure) {
  ThroughGate(closure, [connection, status](NatsLink* link) {
    const char* text = nullptr;
    natsConnection_GetLastError(connection, &text);
    link->Log(wxString::Format(
        "NATS: %s", text ? wxString::FromUTF8(text) : wxString(natsStatus_GetText(status))));
  });
}

void NatsLink::OnStoreAck(jsCtx*, natsMsg* msg, jsPubAck*, jsPubAckErr* error, void* closure) {
  const std::string subject = natsMsg_GetSubject(msg) ? natsMsg_GetSubject(msg) : "";
  ThroughGate(closure, [&](NatsLink* link) {
    std::lock_guard<std::mutex> lock(link->mutex_);
    const auto sent = link->storeInFlight_.find(subject);
    if (sent == link->storeInFlight_.end()) return;
    // Failed, and nothing newer waits for the key: the same value goes again.
    if (error && !link->storePending_.count(subject) && !link->closing_) {
      link->storePending_[subject] = sent->second;
      link->storeRetryAt_ = SteadyMs() + kStoreRetryMs;
    }
    link->storeInFlight_.erase(sent);
  });
  natsMsg_Destroy(msg);
}

void NatsLink::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    wake_.wait_for(lock, std::chrono::milliseconds(kTickMs));
    if (closing_) break;
    lock.unlock();
    Tick();
    lock.lock();
  }
}

void NatsLink::Tick() {
  struct Step {
    unsigned device;
    DriverElection::Step step;
    LeaseCell seen;
  };
  std::vector<std::pair<std::string, std::string>> beats;
  std::vector<Step> steps;
  std::deque<RoutePoll> polls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = SteadyMs();
    if (reconnected_) {
      reconnected_ = false;
      TallySequencer::Output out;
      sequencer_.OnReconnected(now, &out);
      Sequenced(out);
    }
    TallySequencer::Output out;
    sequencer_.OnTick(now, &out);
    Sequenced(out);
    for (auto& [device, driver] : drivers_) {
      DriverElection& election = *driver.election;
      if (!election.Started()) continue;
      if (election.BeatDue(now)) {
        beats.emplace_back(BeatSubject(device, workstation_),
                           EncodeBeat(election.MakeBeat(false, now)));
      }
      LeaseCell seen;
      const DriverElection::Step step = election.Next(now, &seen);
      if (step != DriverElection::Step::kNothing && !driver.busy) {
        driver.busy = true;
        steps.push_back(Step{device, step, seen});
      }
      if (!election.MaySend(now)) continue;
      while (!driver.held.empty()) {
        Publish(driver.held.front());
        driver.held.pop_front();
      }
      const wxString instances = election.Instances(now);
      if ((!driver.instancesSent || instances != driver.instances) &&
          PublishInstances(device, driver, instances)) {
        driver.instances = instances;
        driver.instancesSent = true;
      }
    }
    polls.swap(routePolls_);
  }
  for (const auto& [subject, data] : beats) {
    natsConnection_Publish(connection_, subject.c_str(), data.data(),
                           static_cast<int>(data.size()));
  }
  for (const Step& step : steps) {
    LeaseCell cell;
    const LeaseStore::Result result = DriverElection::Perform(
        leases_.get(), step.device, workstation_, step.step, step.seen, &cell);
    std::lock_guard<std::mutex> lock(mutex_);
    Driver& driver = drivers_.at(step.device);
    driver.busy = false;
    driver.election->OnPerformed(result, cell, SteadyMs(), step.step);
    CheckMode(step.device, driver,
              step.step == DriverElection::Step::kTakeOver
                  ? wxString::Format("its TxRx, workstation %u, was not heard", step.seen.owner)
                  : wxString("the lease in the bucket says so"));
    if (result == LeaseStore::kDone && step.step != DriverElection::Step::kCheck) {
      // Tell the others of the new term, or the confirmed lease, at once.
      const std::string data = EncodeBeat(driver.election->MakeBeat(false, SteadyMs()));
      natsConnection_Publish(connection_, BeatSubject(step.device, workstation_).c_str(),
                             data.data(), static_cast<int>(data.size()));
    }
  }
  for (const RoutePoll& poll : polls) PollRoutes(poll);
  WriteStore();
}

void NatsLink::WriteStore() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (SteadyMs() < storeRetryAt_) return;
    for (auto it = storePending_.begin();
         it != storePending_.end() && storeInFlight_.size() < kMaxStoreInFlight;) {
      // One write of a key under way at a time keeps each key's writes in order.
      if (storeInFlight_.count(it->first)) {
        ++it;
        continue;
      }
      storeInFlight_[it->first] = it->second;
      batch.emplace_back(it->first, it->second);
      it = storePending_.erase(it);
    }
  }
  jsPubOptions opts;
  jsPubOptions_Init(&opts);
  opts.MaxWait = kNatsRequestTimeoutMs;
  for (const auto& [subject, value] : batch) {
    natsMsg* msg = nullptr;
    if (natsMsg_Create(&msg, subject.c_str(), nullptr, value.data(),
                       static_cast<int>(value.size())) != NATS_OK ||
        js_PublishMsgAsync(js_, &msg, &opts) != NATS_OK) {
      natsMsg_Destroy(msg);
      std::lock_guard<std::mutex> lock(mutex_);
      storeInFlight_.erase(subject);
      if (!storePending_.count(subject)) storePending_[subject] = value;
      storeRetryAt_ = SteadyMs() + kStoreRetryMs;
    }
  }
}
