#include "hub/TcpLink.h"

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/GXPClient.h"
#include "hub/HostPort.h"
#include "hub/HubFrame.h"

namespace {

using asio::ip::tcp;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

}  // namespace

class TcpLink : public HubLink {
 public:
  explicit TcpLink(const HostPort& address) : address_(address) {}
  ~TcpLink() override { Close(); }

  // Connects the socket (without saying hello). False with `error` set.
  bool Connect(wxString* error);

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
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override;
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;

 private:
  // Sends `request` and waits for its reply. False when not connected, lost or timed out.
  bool Exchange(HubFrame request, HubFrame* reply);
  // The reply's number, or `failed` when there is none.
  int Value(const HubFrame& request, int failed);
  // Cuts `tallies` into batches that each fit in one frame; false if a single tally does not.
  bool SplitTallies(const HubFrame& batch, std::vector<HubFrame>* out);
  void StopThread();

  // Network thread.
  void ReadHeader();
  void ReadBody(uint32_t length);
  void OnFrame(HubFrame frame);
  void Send(std::string bytes);
  void WriteNext();
  void Lost();

  const HostPort address_;
  // Replaced on each Open after a loss, so no handler of an old connection survives.
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<tcp::socket> socket_;
  std::unique_ptr<WorkGuard> work_;
  std::thread thread_;
  HubPeer* peer_ = nullptr;  // not owned; read by the network thread while it runs

  std::mutex callMutex_;  // one request at a time
  std::mutex mutex_;      // guards what follows
  std::condition_variable replied_;
  bool open_ = false;    // the hub accepted the hello; cleared on loss and Close
  bool losing_ = false;  // Lost() has begun
  bool lost_ = false;    // ... and has told the peer
  bool closing_ = false;
  uint32_t nextId_ = 1;
  std::optional<uint32_t> awaited_;
  bool replyReady_ = false;
  HubFrame reply_;
  std::map<unsigned, int> modes_;  // by device, as the hub last reported

  // Network thread only.
  unsigned char header_[HubFrame::kHeaderSize];
  std::vector<char> body_;
  std::deque<std::string> out_;
  bool writing_ = false;
};

bool TcpLink::Connect(wxString* error) {
  io_ = std::make_unique<asio::io_context>();
  socket_ = std::make_unique<tcp::socket>(*io_);
  const auto fail = [&](const wxString& why) {
    if (error) *error = why;
    socket_.reset();
    io_.reset();
    return false;
  };
  asio::error_code ec;
  tcp::resolver resolver(*io_);
  const auto endpoints = resolver.resolve(address_.host, std::to_string(address_.port),
                                          tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec.message());
  bool done = false;
  asio::async_connect(*socket_, endpoints, [&](asio::error_code result, const tcp::endpoint&) {
    done = true;
    ec = result;
  });
  io_->run_for(std::chrono::milliseconds(kHubConnectTimeoutMs));
  if (!done) {
    socket_->close(ec);
    io_->restart();
    io_->run();
    return fail("timed out");
  }
  io_->restart();
  if (ec) return fail(ec.message());
  socket_->set_option(tcp::no_delay(true), ec);
  return true;
}

bool TcpLink::Open(HubPeer* peer, unsigned workstation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return true;
  }
  // A connection that was lost (or never said hello) starts afresh.
  if (thread_.joinable()) StopThread();
  if (!socket_ && !Connect(nullptr)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    losing_ = false;
    lost_ = false;
    closing_ = false;
    modes_.clear();
  }
  peer_ = peer;
  writing_ = false;
  out_.clear();
  work_ = std::make_unique<WorkGuard>(io_->get_executor());
  thread_ = std::thread([this] { io_->run(); });
  asio::post(*io_, [this] { ReadHeader(); });

  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = workstation;
  HubFrame reply;
  if (!Exchange(hello, &reply) || reply.value != 1) {
    StopThread();
    return false;
  }
  return true;
}

void TcpLink::Close() { StopThread(); }

void TcpLink::StopThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    open_ = false;
    modes_.clear();
    replied_.notify_all();
  }
  if (thread_.joinable()) {
    asio::post(*io_, [this] {
      asio::error_code ignored;
      socket_->shutdown(tcp::socket::shutdown_both, ignored);
      socket_->close(ignored);
      work_.reset();  // the aborted operations finish, then run() returns
    });
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  socket_.reset();
  io_.reset();
  work_.reset();
  peer_ = nullptr;
}

bool TcpLink::Exchange(HubFrame request, HubFrame* reply) {
  std::lock_guard<std::mutex> call(callMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  const bool hello = request.type == HubFrame::kHello;
  if (lost_ || closing_ || !io_ || (!open_ && !hello)) return false;
  request.id = hello ? 0 : nextId_++;
  if (nextId_ == 0) nextId_ = 1;  // 0 is the hello's
  std::string bytes;
  if (!request.Encode(&bytes)) return false;
  awaited_ = request.id;
  replyReady_ = false;
  asio::post(*io_, [this, bytes = std::move(bytes)]() mutable { Send(std::move(bytes)); });
  const bool ended = replied_.wait_for(lock, std::chrono::milliseconds(kHubRequestTimeoutMs),
                                       [this] { return replyReady_ || lost_ || closing_; });
  // A reply that comes after the timeout no longer matches and is dropped.
  awaited_.reset();
  if (!ended || !replyReady_) return false;
  replyReady_ = false;
  *reply = std::move(reply_);
  return true;
}

int TcpLink::Value(const HubFrame& request, int failed) {
  HubFrame reply;
  return Exchange(request, &reply) ? reply.value : failed;
}

int TcpLink::RegisterDevice(unsigned device) {
  HubFrame request;
  request.type = HubFrame::kRegisterDevice;
  request.device = device;
  return Value(request, kRegisterCannotConnect);
}

int TcpLink::GetDriverMode(unsigned device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = modes_.find(device);
  return found == modes_.end() ? kDriverModeJustStarted : found->second;
}

bool TcpLink::SetDriverMode(unsigned device, int mode) {
  HubFrame request;
  request.type = HubFrame::kSetDriverMode;
  request.device = device;
  request.value = mode;
  return Value(request, 0) != 0;
}

void TcpLink::Subscribe(unsigned device, unsigned first, unsigned last) {
  HubFrame request;
  request.type = HubFrame::kSubscribe;
  request.device = device;
  request.first = first;
  request.last = last;
  Value(request, 0);
}

void TcpLink::Unsubscribe(unsigned device) {
  HubFrame request;
  request.type = HubFrame::kUnsubscribe;
  request.device = device;
  Value(request, 0);
}

bool TcpLink::Write(unsigned device, unsigned slot, const wxString& text) {
  HubFrame request;
  request.type = HubFrame::kWrite;
  request.device = device;
  request.slot = slot;
  request.text = text;
  return Value(request, 0) != 0;
}

bool TcpLink::Poll(unsigned device, unsigned first, unsigned last, bool poll) {
  HubFrame request;
  request.type = HubFrame::kPoll;
  request.device = device;
  request.first = first;
  request.last = last;
  request.poll = poll;
  return Value(request, 0) != 0;
}

bool TcpLink::SplitTallies(const HubFrame& batch, std::vector<HubFrame>* out) {
  std::string bytes;
  if (batch.Encode(&bytes)) {
    out->push_back(batch);
    return true;
  }
  if (batch.tallies.size() < 2) return false;
  const auto middle = batch.tallies.begin() + batch.tallies.size() / 2;
  HubFrame head = batch;
  HubFrame tail = batch;
  head.tallies.assign(batch.tallies.begin(), middle);
  tail.tallies.assign(middle, batch.tallies.end());
  return SplitTallies(head, out) && SplitTallies(tail, out);
}

bool TcpLink::TallyBatch(unsigned device, unsigned workstation,
                         const std::vector<HubMessage::Tally>& tallies) {
  HubFrame batch;
  batch.type = HubFrame::kTallyBatch;
  batch.device = device;
  batch.workstation = workstation;
  batch.tallies = tallies;
  // A batch larger than a frame (a query of every slot) travels as several in order; nothing
  // is sent when one of its tallies cannot travel at all.
  std::vector<HubFrame> parts;
  if (!SplitTallies(batch, &parts)) return false;
  for (const HubFrame& part : parts) {
    if (Value(part, 0) == 0) return false;
  }
  return true;
}

wxString TcpLink::Read(unsigned device, unsigned slot) {
  HubFrame request;
  request.type = HubFrame::kRead;
  request.device = device;
  request.slot = slot;
  HubFrame reply;
  return Exchange(request, &reply) ? reply.text : wxString();
}

wxString TcpLink::DatabaseGetName(unsigned device, unsigned database, unsigned index) {
  HubFrame request;
  request.type = HubFrame::kDatabaseGetName;
  request.device = device;
  request.database = database;
  request.index = index;
  HubFrame reply;
  return Exchange(request, &reply) ? reply.text : wxString();
}

bool TcpLink::DatabaseSetName(unsigned device, unsigned database, unsigned index,
                              const wxString& name) {
  HubFrame request;
  request.type = HubFrame::kDatabaseSetName;
  request.device = device;
  request.database = database;
  request.index = index;
  request.text = name;
  return Value(request, 0) != 0;
}

void TcpLink::RouterSwitch(const wxString& router, unsigned source, unsigned destination) {
  HubFrame request;
  request.type = HubFrame::kRouterSwitch;
  request.router = router;
  request.source = source;
  request.destination = destination;
  Value(request, 0);
}

void TcpLink::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  HubFrame request;
  request.type = HubFrame::kRouterPoll;
  request.router = router;
  request.first = first;
  request.last = last;
  Value(request, 0);
}

void TcpLink::ReadHeader() {
  asio::async_read(*socket_, asio::buffer(header_), [this](asio::error_code ec, size_t) {
    if (ec) {
      Lost();
      return;
    }
    const uint32_t length = HubFrame::BodyLength(header_);
    if (length == 0 || length > HubFrame::kMaxBody) {
      Lost();  // not a hub we understand
      return;
    }
    ReadBody(length);
  });
}

void TcpLink::ReadBody(uint32_t length) {
  body_.resize(length);
  asio::async_read(*socket_, asio::buffer(body_), [this](asio::error_code ec, size_t) {
    HubFrame frame;
    if (ec || !HubFrame::Decode(body_.data(), body_.size(), &frame)) {
      Lost();
      return;
    }
    OnFrame(std::move(frame));
    ReadHeader();
  });
}

void TcpLink::OnFrame(HubFrame frame) {
  if (frame.type == HubFrame::kReply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!awaited_ || *awaited_ != frame.id) return;
    if (frame.id == 0) open_ = frame.value == 1;
    reply_ = std::move(frame);
    replyReady_ = true;
    awaited_.reset();
    replied_.notify_all();
    return;
  }
  if (!frame.IsMessage()) return;
  const HubMessage message = frame.ToMessage();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    // Kept before the peer hears of it, and before the reply of the request that caused it.
    if (message.kind == HubMessage::kModeChanged) modes_[message.device] = message.mode;
  }
  if (peer_) peer_->Deliver(message);
}

void TcpLink::Send(std::string bytes) {
  out_.push_back(std::move(bytes));
  if (!writing_) WriteNext();
}

void TcpLink::WriteNext() {
  writing_ = true;
  asio::async_write(*socket_, asio::buffer(out_.front()), [this](asio::error_code ec, size_t) {
    if (ec) {
      Lost();
      return;
    }
    out_.pop_front();
    if (out_.empty()) {
      writing_ = false;
    } else {
      WriteNext();
    }
  });
}

void TcpLink::Lost() {
  bool tell = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (losing_) return;
    losing_ = true;
    tell = open_ && !closing_;
    open_ = false;
    modes_.clear();
  }
  asio::error_code ignored;
  socket_->close(ignored);
  if (tell && peer_) {
    HubMessage message;
    message.kind = HubMessage::kDisconnected;
    peer_->Deliver(message);
  }
  // Only now wake a waiting call, so whoever sees it fail has already been told of the loss.
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = true;
  replied_.notify_all();
}

std::unique_ptr<HubLink> CreateTcpLink(const wxString& hostPort, wxString* error) {
  HostPort address;
  wxString why;
  std::unique_ptr<TcpLink> link;
  if (HostPort::Parse(hostPort, &address, &why)) {
    link = std::make_unique<TcpLink>(address);
    if (!link->Connect(&why)) link.reset();
  }
  if (!link) {
    if (error) *error = wxString::Format("Cannot reach hub '%s': %s", hostPort, why);
    return nullptr;
  }
  return link;
}
