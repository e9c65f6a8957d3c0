// An Ember+ consumer of one matrix over TCP (S101): connects to the provider, keeps the link
// alive, walks to the matrix and follows it, and sends connection requests.
//
// Everything runs on the consumer's own network thread; what it learns reaches the owner
// through the callbacks in Events, on that thread. A provider that cannot be reached or is lost
// is reported once through `lost`, then tried again with a growing delay (kRetryFirstMs up to
// kRetryMaxMs); on its return the matrix is read again from the root and `ready` says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emberplus/EmberSession.h"

namespace ember {

constexpr int kRetryFirstMs = 250;
constexpr int kRetryMaxMs = 5000;
constexpr int kKeepAliveMs = 2000;      // a keep-alive request after this long without sending
constexpr int kSilenceMs = 7000;        // nothing received for this long: the provider is lost
constexpr int kWalkTimeoutMs = 10000;   // the matrix must be read this soon after connecting
constexpr int kMaxRefusalsLogged = 20;  // refused frames logged per connection

class EmberConsumer {
 public:
  struct Events {
    // The matrix was read after a (re)connection: its path, identifier, type and size.
    std::function<void(const GlowPath&, const std::string&, int64_t type, uint32_t targets,
                       uint32_t sources)>
        ready;
    // The matrix's size as read (again, after each connection, before its connections).
    std::function<void(uint32_t targets, uint32_t sources)> matrix;
    std::function<void(bool target, uint32_t number, const std::string& text)> label;
    std::function<void(uint32_t target, const std::vector<uint32_t>& sources)> connection;
    // The provider could not be reached or was lost (once until it is back), with the reason.
    std::function<void(const std::string& reason)> lost;
    // Anything else worth a log line: refused frames, requests not sent.
    std::function<void(const std::string& line)> log;
  };

  // `matrixPath` must pass EmberSession::ParsePath. Nothing happens before Start.
  EmberConsumer(const std::string& host, uint16_t port, const std::string& matrixPath,
                Events events);
  // Stops the network thread; no callback runs after it returns.
  ~EmberConsumer();
  EmberConsumer(const EmberConsumer&) = delete;
  EmberConsumer& operator=(const EmberConsumer&) = delete;

  void Start();
  // Any thread: asks for `source` on `target` (numbers of the matrix, from 0). When the matrix
  // is not ready or the numbers are outside it, nothing is sent and `log` says why.
  void RequestConnection(uint32_t target, uint32_t source);

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ember
