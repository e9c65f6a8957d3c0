// Serves a HubCore to TCP clients (panels, drivers of other instances) in the frames of
// HubFrame. Each connection is one peer of the hub, attached with the workstation of its hello
// and detached as soon as the connection drops, so a driver that dies hands its device over at
// once. A malformed or oversized frame closes that connection only, with a log line. The
// network thread runs the hub's liveness check (HubCore::CheckDrivers) every
// HubCore::kPingIntervalMs; a driver's kPong goes to the hub and is not answered.
// The server accepts, keeps the limits and runs the checks; each connection (HubConnection)
// runs its requests through the request table (HubRequests.h).
#pragma once

#include <sys/types.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>

class HubCore;

class TcpServer {
 public:
  // Receives one line about a refused frame or a client the hub closed (on the network thread),
  // and the hub's own refusals and takeovers while the server runs (on the caller's thread or
  // the network thread, hub lock held).
  using LogFunction = std::function<void(const wxString&)>;

  // `hub` is not owned and must outlive the server.
  TcpServer(HubCore* hub, LogFunction log);
  ~TcpServer();

  // Listens on `hostPort` (port 0: a free port) and serves on a network thread of its own.
  // False with `error` set when the address is not loopback, cannot be bound, or the server
  // already runs.
  bool Start(const wxString& hostPort, wxString* error);
  // Closes the listener and every connection (their peers leave the hub) and joins the thread.
  // Nothing reaches the hub or the log after it returns.
  void Stop();
  // How many liveness checks the network thread has run since Start, one every
  // HubCore::kPingIntervalMs while it turns: a count that stands still means a stuck thread or
  // hub. Any thread.
  uint64_t GetLivenessChecks() const;
  // The bound address as "host:port" with the real port; empty while stopped.
  wxString GetAddress() const;

  // Largest amount of hub messages (bytes) kept for a client that does not read them: past it
  // the connection is closed.
  static constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;
  // Bound on the bytes queued for all clients together. Past it, a client holding more than
  // kSlowClientBytes unsent is cut off when it is sent more; the others go on.
  static constexpr size_t kMaxTotalQueuedBytes = 64 * 1024 * 1024;
  static constexpr size_t kSlowClientBytes = 1024 * 1024;
  // Open connections at most, well below the descriptor limit: past it a new one is closed.
  static constexpr size_t kMaxConnections = 256;
  // Connections of other users than the station's driver user at most: the rest of the places
  // stay for the driver user's. At the cap the longest idle of them gives way to a newcomer.
  static constexpr size_t kMaxPanels = 224;
  // A connection that has not said hello by then is closed.
  static constexpr unsigned kHelloTimeoutMs = 5000;

  // The limits in force; the defaults above unless a test lowers them before Start.
  struct Limits {
    size_t maxTotalQueuedBytes = kMaxTotalQueuedBytes;
    size_t slowClientBytes = kSlowClientBytes;
    size_t maxConnections = kMaxConnections;
    size_t maxPanels = kMaxPanels;
    unsigned helloTimeoutMs = kHelloTimeoutMs;
  };
  void SetLimits(const Limits& limits);

  // The station's driver user: a connection the kernel lists as this user's is proven (it may
  // drive devices, name sources and send master commands); any other user's is a panel. By
  // default the user that runs the server. Set before Start; AddDriverUser trusts one more.
  void SetDriverUser(uid_t uid);
  void AddDriverUser(uid_t uid);

  // Ends the refusal of an address that is not loopback.
  static constexpr const char* kAcrossMachines =
      "The hub serves this machine only; to run across machines, connect every instance and "
      "panel to a NATS cluster with GXP_NATS=nats://HOST:PORT instead of GXP_HUB and GXP_LISTEN.";

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
