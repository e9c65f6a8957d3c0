/*
 * Reads and writes the bucket's keys over JetStream. A read asks the bucket's stream directly for
 * the last message on a key's subject. Writes move through two maps guarded by the connection's
 * lock: StoreLater keeps the latest value in pending_, Write moves up to kMaxInFlight subjects
 * into inFlight_ and publishes them asynchronously, and OnAck clears the in-flight entry or, on
 * failure, queues the value again behind a retry delay. Finish sends what is left and waits for
 * acknowledgements when the link closes.
 */
#include "nats/NatsStore.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "nats/NatsWire.h"

namespace {

using nats_link::SteadyMs;

// The wait before a write that failed is sent again.
constexpr int64_t kStoreRetryMs = 250;
// The bucket's stream.
const char* const kStream = "KV_gxp";
// Making a stream, as a refusal names it.
const char* const kMakeStreamSubject = "$JS.API.STREAM.CREATE";

}  // namespace

// The subject is the key with a prefix, so pending_ and inFlight_ are keyed by subject rather than
// key.
std::string NatsStore::KeySubject(const std::string& key) { return nats_wire::kKeyPrefix + key; }

natsStatus NatsStore::GetKey(jsCtx* js, const std::string& key, std::string* value,
                             uint64_t* revision) {
  const std::string subject = KeySubject(key);
  jsDirectGetMsgOptions opts;
  jsDirectGetMsgOptions_Init(&opts);
  // With History 1, the last message on the subject is the key's only stored value.
  opts.LastBySubject = subject.c_str();
  jsOptions wait;
  jsOptions_Init(&wait);
  wait.Wait = kNatsRequestTimeoutMs;
  natsMsg* msg = nullptr;
  const natsStatus status = js_DirectGetMsg(&msg, js, kStream, &wait, &opts);
  // On any failure, NATS_NOT_FOUND included, value and revision stay untouched.
  if (status != NATS_OK) return status;
  value->assign(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  // The revision is the message's stream sequence number.
  if (revision) *revision = natsMsg_GetSequence(msg);
  natsMsg_Destroy(msg);
  return NATS_OK;
}

bool NatsStore::MakeBucket() {
  // After one success, later calls return true without a request.
  if (bucketChecked_) return true;
  // Made by the first driver; making it again with the same settings changes nothing. A new
  // cluster elects its leaders first, so this may take a few tries.
  char** servers = nullptr;
  int count = 0;
  int replicas = 1;
  if (natsConnection_GetServers(connection_.Raw(), &servers, &count) == NATS_OK) {
    // Replicas follow the servers the connection knows, clamped to 1..3: one server gives 1, five
    // give 3; if the list cannot be read it stays 1.
    replicas = std::min(3, std::max(1, count));
    for (int i = 0; i < count; ++i) free(servers[i]);
    free(servers);
  }
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = nats_wire::kBucket;
  config.History = 1;
  config.Replicas = replicas;
  config.StorageType = js_FileStorage;
  // No value may exceed the largest frame body.
  config.MaxValueSize = static_cast<int32_t>(HubFrame::kMaxBody);
  const int64_t end = SteadyMs() + kNatsBucketTimeoutMs;
  while (true) {
    kvStore* kv = nullptr;
    const natsStatus status = js_CreateKeyValue(&kv, connection_.JetStream(), &config);
    if (status == NATS_OK) {
      kvStore_Destroy(kv);
      bucketChecked_ = true;
      return true;
    }
    // A permission refusal ends the wait at once, since trying again cannot help.
    if (BucketRefused()) {
      connection_.Log(wxString::Format(
          "This workstation may not make the NATS key-value bucket '%s'", nats_wire::kBucket));
      return false;
    }
    if (SteadyMs() > end) {
      connection_.Log(wxString::Format("The NATS key-value bucket '%s' cannot be made: %s",
                                       nats_wire::kBucket, nats_GetLastError(nullptr)));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool NatsStore::BucketRefused() const { return connection_.Refused(kMakeStreamSubject); }

wxString NatsStore::GetText(const std::string& key) {
  std::string value;
  // Every failure reads as empty text, so an empty stored value and a missing one look alike.
  if (!connection_.IsOpen() || GetKey(connection_.JetStream(), key, &value, nullptr) != NATS_OK) {
    return wxString();
  }
  return wxString::FromUTF8(value.data(), value.size());
}

void NatsStore::StoreLater(const std::string& key, const std::string& value) {
  // Only a write into an empty queue sets a due time; later ones share it.
  const bool first = pending_.empty();
  // A newer value replaces a queued one: writing 1 and then 2 before the worker's turn sends only
  // 2.
  pending_[KeySubject(key)] = value;
  if (first) connection_.DueBy(NextDueLocked(SteadyMs()));
}

int64_t NatsStore::NextDueLocked(int64_t now) const {
  if (pending_.empty()) return nats_link::kNever;
  // With retryAt_ 1000, now 900 and a tick of 50, the result is 1000; with now 980 it is 1030.
  return std::max(retryAt_, now + nats_link::kTickMs);
}

void NatsStore::DropDevice(unsigned device) {
  // Stored values of a term that is over would overwrite the new TxRx's.
  const std::string slots =
      nats_wire::kKeyPrefix + std::string("slot.") + std::to_string(device) + ".";
  const std::string names =
      nats_wire::kKeyPrefix + std::string("name.") + std::to_string(device) + ".";
  const std::string instances = KeySubject(nats_wire::SlotKey(HubCore::kInternalDevice, device));
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::string& key = it->first;
    const bool ours = key.rfind(slots, 0) == 0 || key.rfind(names, 0) == 0 || key == instances;
    // Writes already in flight are not touched.
    it = ours ? pending_.erase(it) : std::next(it);
  }
}

void NatsStore::Write() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Until the retry time passes nothing is sent, including keys queued since.
    if (SteadyMs() < retryAt_) return;
    // What is left waits in pending_ for acknowledgements and a later turn.
    for (auto it = pending_.begin(); it != pending_.end() && inFlight_.size() < kMaxInFlight;) {
      // One write of a key under way at a time keeps each key's writes in order.
      if (inFlight_.count(it->first)) {
        ++it;
        continue;
      }
      inFlight_[it->first] = it->second;
      batch.emplace_back(it->first, it->second);
      it = pending_.erase(it);
    }
  }
  // Publishing happens outside the lock, so OnAck on the library's thread is not blocked.
  jsPubOptions opts;
  jsPubOptions_Init(&opts);
  opts.MaxWait = kNatsRequestTimeoutMs;
  for (const auto& [subject, value] : batch) {
    natsMsg* msg = nullptr;
    if (natsMsg_Create(&msg, subject.c_str(), nullptr, value.data(),
                       static_cast<int>(value.size())) != NATS_OK ||
        js_PublishMsgAsync(connection_.JetStream(), &msg, &opts) != NATS_OK) {
      natsMsg_Destroy(msg);
      std::lock_guard<std::mutex> lock(connection_.Mutex());
      inFlight_.erase(subject);
      // A newer value queued meanwhile wins over the one that could not go out.
      if (!pending_.count(subject)) pending_[subject] = value;
      retryAt_ = SteadyMs() + kStoreRetryMs;
    }
  }
}

void NatsStore::OnAck(const std::string& subject, bool failed) {
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto sent = inFlight_.find(subject);
  if (sent == inFlight_.end()) return;
  // Failed, and nothing newer waits for the key: the same value goes again.
  if (failed && !pending_.count(subject) && !connection_.Closing()) {
    pending_[subject] = sent->second;
    retryAt_ = SteadyMs() + kStoreRetryMs;
    connection_.DueBy(retryAt_);
  }
  // Removing the entry lets Write send this subject's next value.
  inFlight_.erase(sent);
}

void NatsStore::Finish() {
  if (!connection_.JetStream()) return;
  Write();
  jsPubOptions wait;
  jsPubOptions_Init(&wait);
  wait.MaxWait = kNatsRequestTimeoutMs;
  // Waits up to the request timeout for outstanding publishes to be acknowledged.
  js_PublishAsyncComplete(connection_.JetStream(), &wait);
}
