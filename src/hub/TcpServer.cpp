/*
 * Runs a loopback-only TCP listener for a HubCore on a single network thread. Start resolves and
 * binds the address, arms the accept loop and the recurring liveness check, then starts the thread
 * that runs io_. Stop posts its shutdown onto that thread and joins it. Each accepted socket is
 * first matched against the kernel's record of its owning user, then MakeRoom applies the
 * connection and panel caps, possibly closing an older connection, before a HubConnection is built
 * and kept in connections_. Connections reach back through HubConnection::Server for the context,
 * hub, limits, shared unsent-byte counter and log.
 */
#include "hub/TcpServer.h"

#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub/HostPort.h"
#include "hub/HubConnection.h"
#include "hub/HubCore.h"
#include "hub/PeerUser.h"

namespace {

using asio::ip::tcp;

}  // namespace

// Holds all server state behind TcpServer, and is the Server each HubConnection is built with.
class TcpServer::Impl : public HubConnection::Server {
 public:
  Impl(HubCore* hub, LogFunction log) : hub_(hub), log_(std::move(log)) {}

  bool Start(const wxString& hostPort, wxString* error);
  void Stop();
  void Accept();
  // Network thread: the hub's liveness check, every HubCore::kPingIntervalMs.
  void CheckDrivers();
  // HubConnection::Server.
  asio::io_context& Io() override { return io_; }
  HubCore& Hub() override { return *hub_; }
  const Limits& GetLimits() const override { return limits_; }
  std::atomic<size_t>& TotalUnsent() override { return totalUnsent_; }
  void Log(const wxString& line) override {
    if (log_) log_(line);
  }
  void Remove(HubConnection* connection) override;

  // Whether the kernel lists the client's end of `socket` as the driver user's.
  bool Proves(const tcp::socket& socket) const {
    asio::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return false;
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) return false;
    // FindPeerUser matches the connection by both endpoints' addresses and ports; a failed lookup
    // makes the client a panel.
    uid_t uid = 0;
    return FindPeerUser(remote.address().to_string(), remote.port(), local.address().to_string(),
                        local.port(), &uid) &&
           driverUsers_.count(uid) != 0;
  }
  // At the limits, who gives way to a newcomer that is `proven` or not; false when nobody may.
  bool MakeRoom(bool proven);

  HubCore* hub_;
  LogFunction log_;
  Limits limits_;                              // set before Start
  // Defaults to this process's effective user; SetDriverUser and AddDriverUser write it with no
  // lock, so they belong before Start.
  std::set<uid_t> driverUsers_ = {geteuid()};  // set before Start
  std::atomic<size_t> totalUnsent_{0};         // bytes queued or being sent, all connections
  std::atomic<uint64_t> checks_{0};            // liveness checks run
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
  asio::steady_timer ping_{io_};
  // Keeps io_.run() from returning while nothing is pending; Stop resets it so the thread can end.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  wxString address_;
  // Network thread only.
  bool stopping_ = false;
  std::set<std::shared_ptr<HubConnection>> connections_;
};

bool TcpServer::Impl::Start(const wxString& hostPort, wxString* error) {
  // Each failure closes the acceptor, so a half-opened listener does not linger and a later Start
  // can open it afresh.
  const auto fail = [&](const wxString& why) {
    if (error) *error = wxString::Format("Cannot listen on '%s': %s", hostPort, why);
    asio::error_code ignored;
    acceptor_.close(ignored);
    return false;
  };
  // A joinable thread means an earlier Start succeeded and Stop has not joined it yet.
  if (thread_.joinable()) return fail("the hub listens already");
  HostPort address;
  wxString why;
  if (!HostPort::Parse(hostPort, &address, &why)) return fail(why);
  asio::error_code ec;
  tcp::resolver resolver(io_);
  const auto endpoints =
      resolver.resolve(address.host, std::to_string(address.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) return fail(ec ? ec.message() : std::string("no such address"));
  // Only the first resolved endpoint is used, even when the host resolves to several addresses.
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  // The hub checks roles only from what it sees on this machine; other machines go through a
  // broker that proves who they are.
  if (!endpoint.address().is_loopback()) {
    return fail(wxString::Format("%s is not a loopback address. %s", endpoint.address().to_string(),
                                 kAcrossMachines));
  }
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  // Read back from the acceptor so that a requested port 0 shows as the port the kernel picked.
  address_ = DescribeEndpoint(acceptor_.local_endpoint(ec));
  stopping_ = false;
  // Clears the stopped state a previous run() left, so a Start after Stop can run the context
  // again.
  io_.restart();
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  hub_->SetLog(log_);
  Accept();
  // Posted rather than called, so the first check runs on the network thread like every later one.
  asio::post(io_, [this] { CheckDrivers(); });
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void TcpServer::Impl::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    // Once Stop has begun, a late or aborted accept ends the loop instead of accepting again.
    if (stopping_) return;
    if (ec) {
      // Out of descriptors or the like: say so and try again shortly rather than spin.
      Log(wxString::Format("Cannot accept a connection: %s", ec.message()));
      retry_.expires_after(std::chrono::milliseconds(200));
      retry_.async_wait([this](asio::error_code waited) {
        if (!waited && !stopping_) Accept();
      });
      return;
    }
    asio::error_code ignored;
    // Decided before MakeRoom, because who gives way depends on whether the newcomer is a driver
    // user's.
    const bool proven = Proves(socket);
    if (!MakeRoom(proven)) {
      Log(wxString::Format("Refused a connection from %s: %zu connections are open, the limit",
                           DescribeEndpoint(socket.remote_endpoint(ignored)),
                           limits_.maxConnections));
      socket.close(ignored);
      // A refused connection still re-arms the accept, so the listener keeps serving.
      Accept();
      return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<HubConnection>(this, std::move(socket), proven);
    // The set holds the owning pointer; Remove drops it when the connection leaves.
    connections_.insert(connection);
    connection->Start();
    Accept();
  });
}

bool TcpServer::Impl::MakeRoom(bool proven) {
  // Returns the connection that passes `candidate` and is least by `older`, or null when none
  // passes; among equals the first met in set order stays.
  const auto oldest = [this](auto&& candidate, auto&& older) {
    std::shared_ptr<HubConnection> found;
    for (const auto& connection : connections_) {
      if (candidate(*connection) && (!found || older(*connection, *found))) found = connection;
    }
    return found;
  };
  const auto accepted = [](const HubConnection& a, const HubConnection& b) {
    return a.Accepted() < b.Accepted();
  };
  const auto heard = [](const HubConnection& a, const HubConnection& b) {
    return a.LastHeard() < b.LastHeard();
  };
  const auto panel = [](const HubConnection& c) { return !c.Proven(); };
  // With maxConnections 256 and 256 open, one close is asked for. The first choice is the earliest
  // accepted connection still without a hello. Otherwise, and only for a proven newcomer, it is
  // the panel heard from longest ago. An unproven newcomer evicts nobody at this step.
  if (connections_.size() >= limits_.maxConnections) {
    // Connections that hold their place without saying hello would keep every client out
    // until their time runs out: the oldest of them gives way to the newcomer.
    if (auto silent = oldest([](const HubConnection& c) { return !c.Greeted(); }, accepted)) {
      silent->Close("no hello yet, and its place is wanted");
    } else if (auto idle = proven ? oldest(panel, heard) : nullptr) {
      // The driver user's places are kept: another user's panels give way to it.
      idle->Close("the longest idle panel gives way to the station's driver user");
    }
  }
  // A panel newcomer at maxPanels panels, say 224 of 224, pushes out the longest idle panel even
  // while total connections are under the cap.
  if (!proven) {
    const size_t panels = std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return !c->Proven(); });
    if (panels >= limits_.maxPanels) {
      if (auto idle = oldest(panel, heard)) {
        idle->Close(wxString::Format("the longest idle panel gives way at %zu panels, the limit",
                                     limits_.maxPanels));
      }
    }
  }
  // Room is judged from connections_ as it stands after the closes above; while the set is still
  // at maxConnections the newcomer is refused.
  return connections_.size() < limits_.maxConnections;
}

void TcpServer::Impl::CheckDrivers() {
  if (stopping_) return;
  hub_->CheckDrivers();
  checks_.fetch_add(1, std::memory_order_relaxed);
  // Each check re-arms the timer for the next; Stop's cancel gives an error code, which ends the
  // chain.
  ping_.expires_after(std::chrono::milliseconds(HubCore::kPingIntervalMs));
  ping_.async_wait([this](asio::error_code ec) {
    if (!ec) CheckDrivers();
  });
}

// A linear search, since the set is keyed by shared_ptr and only a raw pointer is given; an
// unknown pointer changes nothing.
void TcpServer::Impl::Remove(HubConnection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == connection) {
      connections_.erase(it);
      return;
    }
  }
}

void TcpServer::Impl::Stop() {
  if (!thread_.joinable()) return;
  // Runs on the network thread, the only place connections_, stopping_ and the timers are touched.
  asio::post(io_, [this] {
    stopping_ = true;
    // The hub closing every connection itself is no change of TxRx to report.
    hub_->SetLog(nullptr);
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    ping_.cancel();
    // Iterates a copy, so a Close that leads to Remove erasing from connections_ cannot invalidate
    // the loop.
    const auto connections = connections_;
    for (const auto& connection : connections) connection->Close(wxString());
    // The aborted operations finish, then run() returns.
    work_.reset();
  });
  thread_.join();
  // Cleared again on the caller's thread after the join, before Stop returns.
  hub_->SetLog(nullptr);
  address_.clear();
}

TcpServer::TcpServer(HubCore* hub, LogFunction log)
    : impl_(std::make_unique<Impl>(hub, std::move(log))) {}

// Joins the network thread before Impl is destroyed; Stop returns at once when the server never
// started.
TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(const wxString& hostPort, wxString* error) {
  return impl_->Start(hostPort, error);
}

void TcpServer::Stop() { impl_->Stop(); }

uint64_t TcpServer::GetLivenessChecks() const {
  return impl_->checks_.load(std::memory_order_relaxed);
}

// Written without synchronizing with the network thread, so it is called before Start.
void TcpServer::SetLimits(const Limits& limits) { impl_->limits_ = limits; }

void TcpServer::SetDriverUser(uid_t uid) { impl_->driverUsers_ = {uid}; }

void TcpServer::AddDriverUser(uid_t uid) { impl_->driverUsers_.insert(uid); }

wxString TcpServer::GetAddress() const { return impl_->address_; }
