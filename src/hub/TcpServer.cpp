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

#include "hub/FrameBuffer.h"
#include "hub/HostPort.h"
#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/PeerUser.h"
#include "services/GXPClient.h"

namespace {

using asio::ip::tcp;

// Unsent bytes past which a driver's connection is behind: the hub then stops reading from the
// connections that write to or poll its device until it has taken what it was sent.
constexpr size_t kDriverBehindBytes = 64 * 1024;
// The kernel's send buffer towards a driver. Whatever waits there (and in the hub) stands
// before the hub's next ping: kept small, a flood delays a ping by tens of milliseconds, not by
// the seconds that would make a busy TxRx look hung.
constexpr int kDriverSocketBytes = 32 * 1024;

wxString Describe(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return wxString::Format(endpoint.address().is_v6() ? "[%s]:%u" : "%s:%u", address,
                          static_cast<unsigned>(endpoint.port()));
}

}  // namespace

class TcpServer::Impl {
 public:
  Impl(HubCore* hub, LogFunction log) : hub_(hub), log_(std::move(log)) {}

  bool Start(const wxString& hostPort, wxString* error);
  void Stop();
  void Accept();
  // Network thread: the hub's liveness check, every HubCore::kPingIntervalMs.
  void CheckDrivers();
  // Network thread only.
  void Remove(Connection* connection);
  void Log(const wxString& line) {
    if (log_) log_(line);
  }

  // Whether the kernel lists the client's end of `socket` as the driver user's.
  bool Proves(const tcp::socket& socket) const {
    asio::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return false;
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) return false;
    uid_t uid = 0;
    return FindPeerUser(remote.address().to_string(), remote.port(), local.address().to_string(),
                        local.port(), &uid) &&
           driverUsers_.count(uid) != 0;
  }
  // At the limits, who gives way to a newcomer that is `proven` or not; false when nobody may.
  bool MakeRoom(bool proven);

  HubCore* hub_;
  LogFunction log_;
  Limits limits_;                       // set before Start
  std::set<uid_t> driverUsers_ = {geteuid()};  // set before Start
  std::atomic<size_t> totalUnsent_{0};  // bytes queued or being sent, all connections
  std::atomic<uint64_t> checks_{0};     // liveness checks run
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
  asio::steady_timer ping_{io_};
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  wxString address_;
  // Network thread only.
  bool stopping_ = false;
  std::set<std::shared_ptr<Connection>> connections_;
};

// One client. Socket work runs on the network thread; Deliver may come from any thread.
class TcpServer::Connection : public HubPeer, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl* server, tcp::socket socket, bool proven)
      : server_(server), socket_(std::move(socket)), hello_(server->io_), proven_(proven) {
    asio::error_code ignored;
    remote_ = Describe(socket_.remote_endpoint(ignored));
  }

  // Network thread: whether the client has said hello, since when it is connected, whether it
  // runs as the driver user, and when it last sent a frame.
  bool Greeted() const { return peer_ != 0; }
  std::chrono::steady_clock::time_point Accepted() const { return accepted_; }
  bool Proven() const { return proven_; }
  std::chrono::steady_clock::time_point LastHeard() const { return heard_; }

  void Start() {
    // A client that connects and says nothing would hold its descriptor for ever.
    const unsigned timeout = server_->limits_.helloTimeoutMs;
    hello_.expires_after(std::chrono::milliseconds(timeout));
    auto self = shared_from_this();
    hello_.async_wait([self, timeout](asio::error_code ec) {
      if (!ec && self->peer_ == 0) {
        self->Close(wxString::Format("no hello within %u ms", timeout));
      }
    });
    ReadFrames();
  }

  // Leaves the hub and closes the socket; a non-empty `reason` is logged.
  void Close(const wxString& reason) {
    if (closed_) return;
    closed_ = true;
    hello_.cancel();
    {
      // What was never handed to the socket leaves the total now; what is being sent leaves it
      // when the aborted write completes.
      std::lock_guard<std::mutex> lock(outMutex_);
      server_->totalUnsent_ -= queued_.size();
      unsent_ -= queued_.size();
      queued_.clear();
      overflow_ = true;
    }
    if (!reason.empty()) {
      const wxString who =
          peer_ ? wxString::Format("%s (workstation %u)", remote_, workstation_) : remote_;
      server_->Log(wxString::Format("Closed connection from %s: %s", who, reason));
    }
    if (peer_) server_->hub_->Detach(peer_);
    ReleaseWaiting();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_->Remove(this);
  }

  // Called with the hub's lock held: encode, queue and return.
  void Deliver(const HubMessage& message) override {
    std::string bytes;
    wxString error;
    if (!HubFrame::FromMessage(message).EncodeSplit(&bytes, &error)) {
      const wxString line = wxString::Format("Dropped a message to %s: %s", remote_, error);
      Impl* server = server_;
      asio::post(server_->io_, [server, line] { server->Log(line); });
      return;
    }
    Queue(bytes);
  }

  // Behind: a driver that has not taken kDriverBehindBytes of what it was sent.
  bool IsBehind() const override {
    std::lock_guard<std::mutex> lock(outMutex_);
    return driver_ && !overflow_ && unsent_ > kDriverBehindBytes;
  }

  void WhenCaughtUp(std::function<void()> resume) override {
    {
      std::lock_guard<std::mutex> lock(outMutex_);
      if (driver_ && !overflow_ && unsent_ > kDriverBehindBytes) {
        waiting_.push_back(std::move(resume));
        return;
      }
    }
    resume();
  }

 private:
  // Hands every whole frame read so far to Handle (until the connection is held or closed),
  // then reads what has arrived in one go: a burst costs a read per buffer, not two per frame.
  void ReadFrames() {
    for (;;) {
      const char* body = nullptr;
      uint32_t length = 0;
      const FrameBuffer::Next next = in_.Take(&body, &length);
      if (next == FrameBuffer::Next::kMore) break;
      if (next == FrameBuffer::Next::kBad) {
        Close(length == 0 ? wxString("an empty frame")
                          : wxString::Format("a frame of %u bytes exceeds the limit of %zu", length,
                                             HubFrame::kMaxBody));
        return;
      }
      if (!Handle(body, length)) return;
      if (held_) return;  // Resume goes on from here
    }
    // Small: every connection, an idle one too, keeps a buffer of this size.
    constexpr size_t kReadChunk = 16 * 1024;
    in_.Reserve(kReadChunk);
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_.Space(), in_.SpaceSize()),
                            [self](asio::error_code ec, size_t read) {
                              if (ec) {
                                self->Close(wxString());  // the client went away, or we stop
                                return;
                              }
                              self->in_.Filled(read);
                              self->ReadFrames();
                            });
  }

  // Network thread: reads again after a hold for a driver that was behind.
  void Resume() {
    if (closed_ || !held_) return;
    held_ = false;
    ReadFrames();
  }

  // Hands the callers held for this connection their turn again.
  void ReleaseWaiting() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard<std::mutex> lock(outMutex_);
      waiting.swap(waiting_);
    }
    for (auto& resume : waiting) resume();
  }

  // False when the connection was closed.
  bool Handle(const char* body, size_t size) {
    heard_ = std::chrono::steady_clock::now();
    HubFrame frame;
    wxString error;
    if (!HubFrame::Decode(body, size, &frame, &error)) {
      Close("malformed frame: " + error);
      return false;
    }
    HubFrame reply;
    reply.type = HubFrame::kReply;
    reply.id = frame.id;
    if (peer_ == 0) {
      if (frame.type != HubFrame::kHello) {
        Close("the first frame is not a hello");
        return false;
      }
      if (frame.version != HubFrame::kProtocolVersion) {
        Close(wxString::Format("protocol version %u is not served", frame.version));
        return false;
      }
      // Workstation 0 addresses everyone and marks "nobody" in the switch slots: a client
      // announcing it could pass for the party of every switch.
      if (frame.workstation == 0) {
        Close("workstation 0 is not a workstation");
        return false;
      }
      workstation_ = frame.workstation;
      hello_.cancel();
      peer_ = server_->hub_->Attach(this, workstation_, proven_);
      reply.id = 0;
      reply.value = 1;
    } else if (frame.type == HubFrame::kPong) {
      server_->hub_->Pong(peer_, frame.stamp);
      return true;  // no reply
    } else if (!Execute(frame, &reply)) {
      Close(wxString::Format("unexpected frame type %u", static_cast<unsigned>(frame.type)));
      return false;
    } else if (frame.type == HubFrame::kWrite || frame.type == HubFrame::kPoll) {
      // A flood for a driver that does not keep up waits here, in this connection's socket,
      // rather than in the hub or the driver: this connection is read again once it caught up.
      std::weak_ptr<Connection> weak = shared_from_this();
      asio::io_context* io = &server_->io_;
      held_ = server_->hub_->HoldForDrivers(frame.device, [weak, io] {
        asio::post(*io, [weak] {
          if (auto self = weak.lock()) self->Resume();
        });
      });
    }
    std::string bytes;
    if (!reply.Encode(&bytes, &error)) {
      // Only a cached text published in this process can be too large: answer without it.
      server_->Log(wxString::Format("Reply to %s sent without its text: %s", remote_, error));
      reply.text.clear();
      reply.value = 0;
      reply.Encode(&bytes);
    }
    Queue(bytes);
    return true;
  }

  // Runs a request on the hub and fills `reply`. False for a frame a client must not send.
  bool Execute(const HubFrame& f, HubFrame* reply) {
    HubCore* hub = server_->hub_;
    switch (f.type) {
      case HubFrame::kRegisterDevice: {
        reply->value = hub->RegisterDevice(peer_, f.device);
        // A driver is never cut off as a slow reader: the hub holds back what floods it instead.
        std::lock_guard<std::mutex> lock(outMutex_);
        if (!driver_ && reply->value == kRegisterOk) {
          asio::error_code ignored;
          socket_.set_option(tcp::socket::send_buffer_size(kDriverSocketBytes), ignored);
        }
        driver_ = driver_ || reply->value == kRegisterOk;
        break;
      }
      case HubFrame::kSetDriverMode:
        reply->value = hub->SetDriverMode(peer_, f.device, f.value);
        break;
      case HubFrame::kSubscribe:
        reply->value = hub->Subscribe(peer_, f.device, f.first, f.last);
        break;
      case HubFrame::kUnsubscribe:
        hub->Unsubscribe(peer_, f.device);
        reply->value = 1;
        break;
      case HubFrame::kWrite:
        reply->value = hub->Write(peer_, f.device, f.slot, f.text);
        break;
      case HubFrame::kPoll:
        reply->value = hub->Poll(peer_, f.device, f.first, f.last, f.poll);
        break;
      case HubFrame::kTallyBatch:
        reply->value = hub->TallyBatch(peer_, f.device, f.workstation, f.tallies);
        break;
      case HubFrame::kRead:
        reply->text = hub->Read(f.device, f.slot);
        break;
      case HubFrame::kDatabaseGetName:
        reply->text = hub->DatabaseGetName(f.device, f.database, f.index);
        break;
      case HubFrame::kDatabaseGetNames:
        PageOfNames(hub->DatabaseGetNames(f.device, f.database, f.index), reply);
        break;
      case HubFrame::kDatabaseSetName:
        reply->value = hub->DatabaseSetName(peer_, f.device, f.database, f.index, f.text);
        break;
      case HubFrame::kRouterSwitch:
        reply->value = hub->RouterSwitch(peer_, f.router, f.source, f.destination);
        break;
      case HubFrame::kRouterPoll:
        reply->value = hub->RouterPoll(peer_, f.router, f.first, f.last);
        break;
      default:
        return false;
    }
    return true;
  }

  // Fills `reply` with as many of `names` as one frame holds; its value is the index to ask from
  // next, 0 when all are in.
  static void PageOfNames(const std::vector<HubMessage::Tally>& names, HubFrame* reply) {
    size_t size = 64;  // the reply's own fields, with room to spare
    for (const auto& name : names) {
      const size_t more = 8 + name.text.utf8_str().length();
      if (size + more > HubFrame::kMaxBody) {
        reply->value = static_cast<int32_t>(name.slot);
        return;
      }
      size += more;
      reply->tallies.push_back(name);
    }
    reply->value = 0;
  }

  // Any thread.
  void Queue(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(outMutex_);
    if (overflow_) return;
    if (unsent_ + bytes.size() > kMaxQueuedBytes) {
      overflow_ = true;
      auto self = shared_from_this();
      asio::post(server_->io_, [self] { self->Close("the client does not read what it is sent"); });
      return;
    }
    const Limits& limits = server_->limits_;
    const size_t total = server_->totalUnsent_.load();
    if (!driver_ && total + bytes.size() > limits.maxTotalQueuedBytes &&
        unsent_ + bytes.size() > limits.slowClientBytes) {
      overflow_ = true;
      const wxString reason = wxString::Format(
          "the clients together hold %zu bytes unsent, the limit is %zu, and this one does not "
          "read its %zu",
          total, limits.maxTotalQueuedBytes, unsent_);
      auto self = shared_from_this();
      asio::post(server_->io_, [self, reason] { self->Close(reason); });
      return;
    }
    queued_ += bytes;
    unsent_ += bytes.size();
    server_->totalUnsent_ += bytes.size();
    if (!writing_ && !flushPosted_) {
      flushPosted_ = true;
      auto self = shared_from_this();
      asio::post(server_->io_, [self] { self->Flush(); });
    }
  }

  // Network thread: sends everything queued so far in one write.
  void Flush() {
    {
      std::lock_guard<std::mutex> lock(outMutex_);
      flushPosted_ = false;
      if (writing_ || queued_.empty() || closed_) return;
      sending_.swap(queued_);
      queued_.clear();
      writing_ = true;
    }
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(sending_), [self](asio::error_code ec, size_t) {
      bool caughtUp = false;
      {
        std::lock_guard<std::mutex> lock(self->outMutex_);
        self->writing_ = false;
        self->unsent_ -= self->sending_.size();
        self->server_->totalUnsent_ -= self->sending_.size();
        caughtUp = !self->waiting_.empty() && self->unsent_ <= kDriverBehindBytes;
      }
      if (caughtUp) self->ReleaseWaiting();
      if (ec) {
        self->Close(wxString());
        return;
      }
      self->Flush();
    });
  }

  Impl* server_;
  tcp::socket socket_;
  asio::steady_timer hello_;
  wxString remote_;
  const std::chrono::steady_clock::time_point accepted_ = std::chrono::steady_clock::now();
  const bool proven_;
  // Network thread only.
  std::chrono::steady_clock::time_point heard_ = accepted_;
  HubCore::PeerId peer_ = 0;  // 0 until the hello
  unsigned workstation_ = 0;
  bool closed_ = false;
  bool held_ = false;  // not read until a driver it feeds catches up
  // Bytes read and not yet handled: at most one partial frame once ReadFrames has taken the
  // whole ones (or what waits while the connection is held).
  FrameBuffer in_;
  std::string sending_;
  // Outgoing frames, from any thread.
  mutable std::mutex outMutex_;
  bool driver_ = false;                         // registered as a device's driver
  std::vector<std::function<void()>> waiting_;  // held callers, resumed once caught up
  std::string queued_;
  size_t unsent_ = 0;  // queued and being sent
  bool writing_ = false;
  bool flushPosted_ = false;
  bool overflow_ = false;
};

bool TcpServer::Impl::Start(const wxString& hostPort, wxString* error) {
  const auto fail = [&](const wxString& why) {
    if (error) *error = wxString::Format("Cannot listen on '%s': %s", hostPort, why);
    asio::error_code ignored;
    acceptor_.close(ignored);
    return false;
  };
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
  address_ = Describe(acceptor_.local_endpoint(ec));
  stopping_ = false;
  io_.restart();
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  hub_->SetLog(log_);
  Accept();
  asio::post(io_, [this] { CheckDrivers(); });
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void TcpServer::Impl::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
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
    const bool proven = Proves(socket);
    if (!MakeRoom(proven)) {
      Log(wxString::Format("Refused a connection from %s: %zu connections are open, the limit",
                           Describe(socket.remote_endpoint(ignored)), limits_.maxConnections));
      socket.close(ignored);
      Accept();
      return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(this, std::move(socket), proven);
    connections_.insert(connection);
    connection->Start();
    Accept();
  });
}

bool TcpServer::Impl::MakeRoom(bool proven) {
  const auto oldest = [this](auto&& candidate, auto&& older) {
    std::shared_ptr<Connection> found;
    for (const auto& connection : connections_) {
      if (candidate(*connection) && (!found || older(*connection, *found))) found = connection;
    }
    return found;
  };
  const auto accepted = [](const Connection& a, const Connection& b) {
    return a.Accepted() < b.Accepted();
  };
  const auto heard = [](const Connection& a, const Connection& b) {
    return a.LastHeard() < b.LastHeard();
  };
  const auto panel = [](const Connection& c) { return !c.Proven(); };
  if (connections_.size() >= limits_.maxConnections) {
    // Connections that hold their place without saying hello would keep every client out
    // until their time runs out: the oldest of them gives way to the newcomer.
    if (auto silent = oldest([](const Connection& c) { return !c.Greeted(); }, accepted)) {
      silent->Close("no hello yet, and its place is wanted");
    } else if (auto idle = proven ? oldest(panel, heard) : nullptr) {
      // The driver user's places are kept: another user's panels give way to it.
      idle->Close("the longest idle panel gives way to the station's driver user");
    }
  }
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
  return connections_.size() < limits_.maxConnections;
}

void TcpServer::Impl::CheckDrivers() {
  if (stopping_) return;
  hub_->CheckDrivers();
  checks_.fetch_add(1, std::memory_order_relaxed);
  ping_.expires_after(std::chrono::milliseconds(HubCore::kPingIntervalMs));
  ping_.async_wait([this](asio::error_code ec) {
    if (!ec) CheckDrivers();
  });
}

void TcpServer::Impl::Remove(Connection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == connection) {
      connections_.erase(it);
      return;
    }
  }
}

void TcpServer::Impl::Stop() {
  if (!thread_.joinable()) return;
  asio::post(io_, [this] {
    stopping_ = true;
    // The hub closing every connection itself is no change of TxRx to report.
    hub_->SetLog(nullptr);
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    ping_.cancel();
    const auto connections = connections_;
    for (const auto& connection : connections) connection->Close(wxString());
    // The aborted operations finish, then run() returns.
    work_.reset();
  });
  thread_.join();
  hub_->SetLog(nullptr);
  address_.clear();
}

TcpServer::TcpServer(HubCore* hub, LogFunction log)
    : impl_(std::make_unique<Impl>(hub, std::move(log))) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(const wxString& hostPort, wxString* error) {
  return impl_->Start(hostPort, error);
}

void TcpServer::Stop() { impl_->Stop(); }

uint64_t TcpServer::GetLivenessChecks() const {
  return impl_->checks_.load(std::memory_order_relaxed);
}

void TcpServer::SetLimits(const Limits& limits) { impl_->limits_ = limits; }

void TcpServer::SetDriverUser(uid_t uid) { impl_->driverUsers_ = {uid}; }

void TcpServer::AddDriverUser(uid_t uid) { impl_->driverUsers_.insert(uid); }

wxString TcpServer::GetAddress() const { return impl_->address_; }
