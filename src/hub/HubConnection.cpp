#include "hub/HubConnection.h"

#include <algorithm>

#include "hub/HubRequests.h"
#include "services/GXPClient.h"

namespace {

using asio::ip::tcp;

// The kernel's send buffer towards a driver. Whatever waits there (and in the hub) stands
// before the hub's next ping: kept small, a flood delays a ping by tens of milliseconds, not by
// the seconds that would make a busy TxRx look hung.
constexpr int kDriverSocketBytes = 32 * 1024;
// Room made for each read. Small: every connection, an idle one too, keeps a buffer of this
// size.
constexpr size_t kReadChunk = 16 * 1024;

}  // namespace

wxString DescribeEndpoint(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return wxString::Format(endpoint.address().is_v6() ? "[%s]:%u" : "%s:%u", address,
                          static_cast<unsigned>(endpoint.port()));
}

HubConnection::HubConnection(Server* server, tcp::socket socket, bool proven)
    : server_(server), socket_(std::move(socket)), hello_(server->Io()), proven_(proven) {
  asio::error_code ignored;
  remote_ = DescribeEndpoint(socket_.remote_endpoint(ignored));
}

void HubConnection::Start() {
  // A client that connects and says nothing would hold its descriptor for ever.
  const unsigned timeout = server_->GetLimits().helloTimeoutMs;
  hello_.expires_after(std::chrono::milliseconds(timeout));
  auto self = shared_from_this();
  hello_.async_wait([self, timeout](asio::error_code ec) {
    if (!ec && self->peer_ == 0) {
      self->Close(wxString::Format("no hello within %u ms", timeout));
    }
  });
  ReadFrames();
}

void HubConnection::Close(const wxString& reason) {
  if (closed_) return;
  closed_ = true;
  hello_.cancel();
  {
    // What was never handed to the socket leaves the total now; what is being sent leaves it
    // when the aborted write completes.
    std::lock_guard<std::mutex> lock(outMutex_);
    server_->TotalUnsent() -= queued_.size();
    unsent_ -= queued_.size();
    queued_.clear();
    overflow_ = true;
  }
  if (!reason.empty()) {
    const wxString who =
        peer_ ? wxString::Format("%s (workstation %u)", remote_, workstation_) : remote_;
    server_->Log(wxString::Format("Closed connection from %s: %s", who, reason));
  }
  if (peer_) server_->Hub().Detach(peer_);
  ReleaseWaiting();
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  server_->Remove(this);
}

void HubConnection::Deliver(const HubMessage& message) {
  std::string bytes;
  wxString error;
  if (!HubFrame::EncodeMessage(message, &bytes, &error)) {
    const wxString line = wxString::Format("Dropped a message to %s: %s", remote_, error);
    Server* server = server_;
    asio::post(server_->Io(), [server, line] { server->Log(line); });
    return;
  }
  Queue(std::move(bytes));
}

bool HubConnection::IsBehind() const {
  std::lock_guard<std::mutex> lock(outMutex_);
  return driver_ && !overflow_ && unsent_ > kDriverBehindBytes;
}

void HubConnection::WhenCaughtUp(std::function<void()> resume) {
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    if (driver_ && !overflow_ && unsent_ > kDriverBehindBytes) {
      waiting_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

void HubConnection::ReadFrames() {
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
  // Room for the rest of a frame begun: a poll's answers arrive in one more read, not several.
  in_.Reserve(std::max(kReadChunk, in_.Awaited()));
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

void HubConnection::Resume() {
  if (closed_ || !held_) return;
  held_ = false;
  ReadFrames();
}

void HubConnection::ReleaseWaiting() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    waiting.swap(waiting_);
  }
  for (auto& resume : waiting) resume();
}

bool HubConnection::Handle(const char* body, size_t size) {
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
    if (!Greet(frame, &reply)) return false;
  } else if (frame.type == HubFrame::kPong) {
    server_->Hub().Pong(peer_, frame.stamp);
    return true;  // no reply
  } else if (const HubRequestHandler handle = FindHubRequestHandler(frame.type)) {
    handle(HubCall{server_->Hub(), peer_, frame, &reply});
    if (frame.type == HubFrame::kRegisterDevice && reply.value == kRegisterOk) BecomeDriver();
    if (frame.type == HubFrame::kWrite || frame.type == HubFrame::kPoll) {
      // A flood for a driver that does not keep up waits here, in this connection's socket,
      // rather than in the hub or the driver: this connection is read again once it caught up.
      std::weak_ptr<HubConnection> weak = shared_from_this();
      asio::io_context* io = &server_->Io();
      held_ = server_->Hub().HoldForDrivers(frame.device, [weak, io] {
        asio::post(*io, [weak] {
          if (auto self = weak.lock()) self->Resume();
        });
      });
    }
  } else {
    Close(wxString::Format("unexpected frame type %u", static_cast<unsigned>(frame.type)));
    return false;
  }
  std::string bytes;
  if (!reply.Encode(&bytes, &error)) {
    // Only a cached text published in this process can be too large: answer without it.
    server_->Log(wxString::Format("Reply to %s sent without its text: %s", remote_, error));
    reply.text.clear();
    reply.value = 0;
    reply.Encode(&bytes);
  }
  Queue(std::move(bytes));
  return true;
}

bool HubConnection::Greet(const HubFrame& hello, HubFrame* reply) {
  if (hello.type != HubFrame::kHello) {
    Close("the first frame is not a hello");
    return false;
  }
  if (hello.version != HubFrame::kProtocolVersion) {
    Close(wxString::Format("protocol version %u is not served", hello.version));
    return false;
  }
  // Workstation 0 addresses everyone and marks "nobody" in the switch slots: a client
  // announcing it could pass for the party of every switch.
  if (hello.workstation == 0) {
    Close("workstation 0 is not a workstation");
    return false;
  }
  workstation_ = hello.workstation;
  hello_.cancel();
  peer_ = server_->Hub().Attach(this, workstation_, proven_);
  reply->id = 0;
  reply->value = 1;
  return true;
}

void HubConnection::BecomeDriver() {
  std::lock_guard<std::mutex> lock(outMutex_);
  if (driver_) return;
  asio::error_code ignored;
  socket_.set_option(tcp::socket::send_buffer_size(kDriverSocketBytes), ignored);
  driver_ = true;
}

void HubConnection::Queue(std::string bytes) {
  std::lock_guard<std::mutex> lock(outMutex_);
  if (overflow_) return;
  if (unsent_ + bytes.size() > TcpServer::kMaxQueuedBytes) {
    overflow_ = true;
    auto self = shared_from_this();
    asio::post(server_->Io(), [self] { self->Close("the client does not read what it is sent"); });
    return;
  }
  const TcpServer::Limits& limits = server_->GetLimits();
  std::atomic<size_t>& totalUnsent = server_->TotalUnsent();
  const size_t total = totalUnsent.load();
  if (!driver_ && total + bytes.size() > limits.maxTotalQueuedBytes &&
      unsent_ + bytes.size() > limits.slowClientBytes) {
    overflow_ = true;
    const wxString reason = wxString::Format(
        "the clients together hold %zu bytes unsent, the limit is %zu, and this one does not "
        "read its %zu",
        total, limits.maxTotalQueuedBytes, unsent_);
    auto self = shared_from_this();
    asio::post(server_->Io(), [self, reason] { self->Close(reason); });
    return;
  }
  unsent_ += bytes.size();
  totalUnsent += bytes.size();
  if (queued_.empty()) {
    queued_.swap(bytes);  // a poll's answers are not copied again
  } else {
    queued_ += bytes;
  }
  if (!writing_ && !flushPosted_) {
    flushPosted_ = true;
    auto self = shared_from_this();
    asio::post(server_->Io(), [self] { self->Flush(); });
  }
}

void HubConnection::Flush() {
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
      self->server_->TotalUnsent() -= self->sending_.size();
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
