// The link's side of the replicated JetStream key-value bucket (keys in NatsWire.h): making the
// bucket, reading keys, and writing them behind the driver's back. A write is queued (the latest
// value of a key wins), sent asynchronously from the link's worker thread, one write of a key
// under way at a time so each key's writes stay in order, and sent again after a failure until
// it is stored or a newer value replaces it.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "nats/NatsConnection.h"

class NatsStore {
 public:
  // Writes under way at once.
  static constexpr size_t kMaxInFlight = 512;

  // `connection` (not owned) outlives the store.
  explicit NatsStore(NatsConnection& connection) : connection_(connection) {}

  // The subject a key is written on.
  static std::string KeySubject(const std::string& key);
  // A key's present value. Asked of any replica of the bucket (a direct get), so it is answered
  // also while the replicas elect a new leader. NATS_NOT_FOUND when the key was never written.
  static natsStatus GetKey(jsCtx* js, const std::string& key, std::string* value,
                           uint64_t* revision);

  // Makes sure the bucket exists (the first driver makes it; making it again changes nothing).
  // Waits up to kNatsBucketTimeoutMs for a cluster that is still electing its leaders. False,
  // with its line logged, when it cannot be made; BucketRefused then says whether the broker
  // forbade it.
  bool MakeBucket();
  bool BucketRefused() const;
  // A key's value as text ("" when never written, unreachable, or the link is not open).
  wxString GetText(const std::string& key);

  // With the connection's lock held: queues a write of `key`; drops the queued writes of the
  // values a TxRx of `device` keeps (its slots, names and instance text).
  void StoreLater(const std::string& key, const std::string& value);
  void DropDevice(unsigned device);

  // Sends what is queued (the worker's turn; takes the lock).
  void Write();
  // Locked: when Write next has something to send (kTickMs apart while writes wait, not before
  // a retry is due); nats_link::kNever while nothing waits.
  int64_t NextDueLocked(int64_t now) const;
  // A write acknowledged (on the library's thread; takes the lock).
  void OnAck(const std::string& subject, bool failed);
  // When the link closes: sends what is queued and waits a little for it to be stored.
  void Finish();

 private:
  NatsConnection& connection_;
  bool bucketChecked_ = false;  // this driver has made sure the bucket exists
  // Guarded by the connection's lock.
  std::map<std::string, std::string> pending_;   // subject -> value
  std::map<std::string, std::string> inFlight_;  // subject -> value
  int64_t retryAt_ = 0;
};
