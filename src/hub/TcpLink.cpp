// The TCP link's own part: requests (each built and sent along one path), replies matched to
// the call that waits, the hub's frames handed to the peer, and the mode the peer is to see
// (HoldBack). Who services the socket is a TcpService: a thread of the link's own, or the
// caller's event loop.
#include "hub/TcpLink.h"

#include <wx/app.h>

#include <asio.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/HoldBack.h"
#include "hub/HostPort.h"
#include "hub/HubFrame.h"
#include "hub/TcpService.h"
#include "services/GXPClient.h"

namespace {

using asio::ip::tcp;

// Marks the ids of requests nobody waits for: their replies only count refusals.
constexpr uint32_t kPipelined = 0x80000000u;
// The kernel's receive buffer of the link.
constexpr int kLinkSocketBytes = 32 * 1024;

// Whether there is an application whose event loops can watch a socket.
bool HaveEventLoops() { return wxTheApp != nullptr && wxTheApp->GetTraits() != nullptr; }

// A request's frame, built in one expression: its type and device, then what else it carries.
class Request {
 public:
  explicit Request(HubFrame::Type type, unsigned device = 0) {
    frame_.type = type;
    frame_.device = device;
  }
  Request& Slot(unsigned slot, const wxString& text = wxString()) {
    frame_.slot = slot;
    frame_.text = text;
    return *this;
  }
  Request& Range(unsigned first, unsigned last) {
    frame_.first = first;
    frame_.last = last;
    return *this;
  }
  Request& Name(unsigned database, unsigned index, const wxString& name = wxString()) {
    frame_.database = database;
    frame_.index = index;
    frame_.text = name;
    return *this;
  }
  Request& Router(const wxString& router, unsigned source = 0, unsigned destination = 0) {
    frame_.router = router;
    frame_.source = source;
    frame_.destination = destination;
    return *this;
  }
  Request& Tallies(unsigned workstation, std::vector<HubMessage::Tally> tallies) {
    frame_.workstation = workstation;
    frame_.tallies = std::move(tallies);
    return *this;
  }
  Request& Tallies(unsigned workstation, TallySection tallies) {
    frame_.workstation = workstation;
    frame_.section = std::move(tallies);
    return *this;
  }
  Request& Value(int value) {
    frame_.value = value;
    return *this;
  }
  Request& Poll(bool poll) {
    frame_.poll = poll;
    return *this;
  }
  // Hands the frame over: a request is built to be sent once.
  operator HubFrame() { return std::move(frame_); }

 private:
  HubFrame frame_;
};

}  // namespace

class TcpLink : public HubLink, private TcpService::Link {
 public:
  TcpLink(const HostPort& address, bool inLoop)
      : address_(address),
        service_(inLoop ? MakeTcpLoopService(&state_, this) : MakeTcpThreadService(&state_, this)) {
  }
  ~TcpLink() override { Close(); }

  // Connects the socket (without saying hello). False with `error` set.
  bool Connect(wxString* error);

  bool Open(HubPeer* peer, unsigned workstation) override;
  void Close() override;
  bool DeliversInLoop() const override { return service_->OnCallersThread(); }
  int RegisterDevice(unsigned device) override {
    return Number(Request(HubFrame::kRegisterDevice, device), kRegisterCannotConnect);
  }
  int GetDriverMode(unsigned device) override;
  bool SetDriverMode(unsigned device, int mode) override {
    return Number(Request(HubFrame::kSetDriverMode, device).Value(mode), 0) != 0;
  }
  void Subscribe(unsigned device, unsigned first, unsigned last) override {
    Post(Request(HubFrame::kSubscribe, device).Range(first, last));
  }
  void Unsubscribe(unsigned device) override { Post(Request(HubFrame::kUnsubscribe, device)); }
  bool Write(unsigned device, unsigned slot, const wxString& text) override {
    return Post(Request(HubFrame::kWrite, device).Slot(slot, text));
  }
  bool Poll(unsigned device, unsigned first, unsigned last, bool poll) override {
    return Post(Request(HubFrame::kPoll, device).Range(first, last).Poll(poll));
  }
  bool TallyBatch(unsigned device, unsigned workstation,
                  std::vector<HubMessage::Tally> tallies) override;
  bool SendTallySection(unsigned device, unsigned workstation, TallySection tallies) override;
  wxString Read(unsigned device, unsigned slot) override {
    return Text(Request(HubFrame::kRead, device).Slot(slot));
  }
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override {
    return Text(Request(HubFrame::kDatabaseGetName, device).Name(database, index));
  }
  bool DatabaseGetNames(unsigned device, unsigned database,
                        std::vector<HubMessage::Tally>* names) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override {
    return Post(Request(HubFrame::kDatabaseSetName, device).Name(database, index, name));
  }
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override {
    Post(Request(HubFrame::kRouterSwitch).Router(router, source, destination));
  }
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override {
    Post(Request(HubFrame::kRouterPoll).Router(router).Range(first, last));
  }
  bool Sync() override;
  void Flush() override { service_->Flush(); }
  void Pong(const HubMessage& ping) override;

 private:
  // TcpService::Link: called where the socket is serviced.
  bool TakeFrames() override;
  void Lost() override;
  void ResumeReading() override;
  void RetellNow() override;
  bool HoldBackDueLocked(int64_t* when) override { return holdBack_.Due(when); }

  // Sends `request` and waits for its reply (at most `timeoutMs`). False when not connected,
  // lost or timed out.
  bool Exchange(HubFrame request, HubFrame* reply, int timeoutMs = kHubRequestTimeoutMs);
  // The reply's number, or `failed` when there is none.
  int Number(HubFrame request, int failed) {
    HubFrame reply;
    return Exchange(std::move(request), &reply) ? reply.value : failed;
  }
  // The reply's text, or "" when there is none.
  wxString Text(HubFrame request) {
    HubFrame reply;
    return Exchange(std::move(request), &reply) ? reply.text : wxString();
  }
  // Queues `request` to go without waiting for its reply. False when the link is not open, the
  // request cannot be encoded, or the hub has stopped taking requests.
  bool Post(HubFrame request);
  // Whether tallies of `device` may go: this link is its TxRx and does not hold back.
  bool Publishes(unsigned device);
  // Whether requests may be queued now; mutex held.
  bool TakesRequestsLocked() const {
    return !state_.lost && !state_.losing && !state_.closing && state_.io && open_ &&
           lossReason_.empty();
  }
  // Queues encoded bytes for the service; mutex held. False past kHubMaxUnsentBytes: the hub is
  // then given up as lost. With `schedule` false the caller writes them itself.
  bool QueueLocked(std::string bytes, bool schedule = true);
  uint32_t NextIdLocked();
  // Stops servicing the socket and closes it.
  void Stop();

  void OnFrame(HubFrame frame);
  // Push-back: true (and reading stops) when the peer is behind and no call awaits a reply.
  bool PauseForPeer();
  // Until when this side has read all the hub sent; mutex held.
  int64_t SeenLocked() const { return service_->SeenUntilLocked(); }

  const HostPort address_;
  TcpLinkState state_;
  const std::unique_ptr<TcpService> service_;  // goes before state_
  bool serviced_ = false;                      // Open started servicing a connection; Stop ends it
  HubPeer* peer_ = nullptr;  // not owned; read where the socket is serviced while it runs
  std::mutex callMutex_;     // one request at a time

  // Guarded by state_.mutex.
  bool open_ = false;  // the hub accepted the hello; cleared on loss and Close
  uint32_t nextId_ = 1;
  std::optional<uint32_t> awaited_;
  HubFrame reply_;
  bool refused_ = false;     // a request sent without waiting was refused, since Sync
  wxString lossReason_;      // why this side gave the hub up, for kDisconnected
  unsigned generation_ = 0;  // counts connections, so a late resume finds no other one
  HoldBack holdBack_;
};

bool TcpLink::Connect(wxString* error) {
  state_.io = std::make_unique<asio::io_context>();
  state_.socket = std::make_unique<tcp::socket>(*state_.io);
  asio::io_context& io = *state_.io;
  tcp::socket& socket = *state_.socket;
  const auto fail = [&](const wxString& why) {
    if (error) *error = why;
    state_.socket.reset();
    state_.io.reset();
    return false;
  };
  asio::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(address_.host, std::to_string(address_.port),
                                          tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec.message());
  bool done = false;
  asio::async_connect(socket, endpoints, [&](asio::error_code result, const tcp::endpoint&) {
    done = true;
    ec = result;
  });
  io.run_for(std::chrono::milliseconds(kHubConnectTimeoutMs));
  if (!done) {
    socket.close(ec);
    io.restart();
    io.run();
    return fail("timed out");
  }
  io.restart();
  if (ec) return fail(ec.message());
  socket.set_option(tcp::no_delay(true), ec);
  // What waits unread here stands before the hub's next ping (see the hub's driver send
  // buffer): a small buffer keeps a flooded driver's pings timely.
  socket.set_option(tcp::socket::receive_buffer_size(kLinkSocketBytes), ec);
  return true;
}

bool TcpLink::Open(HubPeer* peer, unsigned workstation) {
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (open_) return true;
  }
  // A connection that was lost (or never said hello) starts afresh.
  if (serviced_) Stop();
  if (!state_.socket && !Connect(nullptr)) return false;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.losing = false;
    state_.lost = false;
    state_.closing = false;
    state_.paused = false;
    state_.queued.clear();
    state_.unsent = 0;
    state_.flushPosted = false;
    state_.writing = false;
    refused_ = false;
    lossReason_.clear();
    ++generation_;
    holdBack_.Reset();
  }
  peer_ = peer;
  state_.in.Clear();
  serviced_ = true;
  service_->Start();

  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = workstation;
  HubFrame reply;
  if (!Exchange(hello, &reply) || reply.value != 1) {
    Stop();
    return false;
  }
  return true;
}

void TcpLink::Close() {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    open = open_ && !state_.losing;
  }
  // What was queued reaches the hub before the connection goes: a panel writes, then closes.
  if (open) {
    HubFrame reply;
    Exchange(Request(HubFrame::kRead), &reply, kHubCloseFlushMs);
  }
  Stop();
}

void TcpLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    ++generation_;
    state_.closing = true;
    open_ = false;
    holdBack_.ForgetModes();
    state_.replied.notify_all();
  }
  serviced_ = false;
  service_->Stop();
  std::lock_guard<std::mutex> lock(state_.mutex);
  state_.socket.reset();
  state_.io.reset();
  peer_ = nullptr;
}

uint32_t TcpLink::NextIdLocked() {
  const uint32_t id = nextId_;
  nextId_ = (nextId_ + 1) & ~kPipelined;
  if (nextId_ == 0) nextId_ = 1;  // 0 is the hello's
  return id;
}

bool TcpLink::QueueLocked(std::string bytes, bool schedule) {
  if (state_.unsent + bytes.size() > kHubMaxUnsentBytes) {
    if (lossReason_.empty()) {
      lossReason_ = wxString::Format(
          "the hub has not taken %zu bytes of requests, the limit is %zu: given up as lost",
          state_.unsent, kHubMaxUnsentBytes);
      service_->Schedule([this] { Lost(); });
    }
    return false;
  }
  state_.unsent += bytes.size();
  state_.queued += bytes;
  // One wake-up of the service for all that is queued before it runs.
  if (schedule && !state_.flushPosted && !state_.writing) {
    state_.flushPosted = true;
    service_->Schedule([this] { service_->WriteQueued(); });
  }
  return true;
}

bool TcpLink::Post(HubFrame request) {
  bool writeNow = false;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (!TakesRequestsLocked()) return false;
    request.id = NextIdLocked() | kPipelined;
    std::string bytes;
    // A batch larger than a frame (a query of every slot) travels as several in order.
    if (!request.EncodeSplit(&bytes)) return false;
    if (!QueueLocked(std::move(bytes))) return false;
    writeNow = service_->WriteNowLocked();
  }
  if (writeNow) service_->Flush();
  return true;
}

bool TcpLink::Exchange(HubFrame request, HubFrame* reply, int timeoutMs) {
  std::lock_guard<std::mutex> call(callMutex_);
  std::unique_lock<std::mutex> lock(state_.mutex);
  const bool hello = request.type == HubFrame::kHello;
  if (state_.lost || state_.losing || state_.closing || !state_.io || (!open_ && !hello)) {
    return false;
  }
  request.id = hello ? 0 : NextIdLocked();
  std::string bytes;
  if (!request.Encode(&bytes)) return false;
  awaited_ = request.id;
  state_.replyReady = false;
  if (!QueueLocked(std::move(bytes))) {
    awaited_.reset();
    return false;
  }
  const bool ended = service_->AwaitLocked(lock, timeoutMs);
  // A reply that comes after the timeout no longer matches and is dropped.
  awaited_.reset();
  if (!ended || !state_.replyReady) return false;
  state_.replyReady = false;
  *reply = std::move(reply_);
  return true;
}

int TcpLink::GetDriverMode(unsigned device) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  return holdBack_.Reported(device, SeenLocked());
}

bool TcpLink::TallyBatch(unsigned device, unsigned workstation,
                         std::vector<HubMessage::Tally> tallies) {
  if (!Publishes(device)) return false;
  // Nothing is sent when one of its tallies cannot travel at all.
  return Post(Request(HubFrame::kTallyBatch, device).Tallies(workstation, std::move(tallies)));
}

bool TcpLink::SendTallySection(unsigned device, unsigned workstation, TallySection tallies) {
  if (!Publishes(device)) return false;
  return Post(Request(HubFrame::kTallyBatch, device).Tallies(workstation, std::move(tallies)));
}

bool TcpLink::Publishes(unsigned device) {
  // Only a TxRx publishes (the hub would refuse the rest), and not while it holds back.
  std::lock_guard<std::mutex> lock(state_.mutex);
  return holdBack_.Reported(device, SeenLocked()) == kDriverModeTxRx;
}

bool TcpLink::DatabaseGetNames(unsigned device, unsigned database,
                               std::vector<HubMessage::Tally>* names) {
  names->clear();
  // The hub answers a page at a time, each saying where the next begins.
  uint32_t next = 0;
  do {
    HubFrame reply;
    if (!Exchange(Request(HubFrame::kDatabaseGetNames, device).Name(database, next), &reply)) {
      names->clear();
      return false;
    }
    names->insert(names->end(), reply.tallies.begin(), reply.tallies.end());
    const uint32_t after = static_cast<uint32_t>(reply.value);
    if (after != 0 && after <= next) {
      names->clear();  // a hub that does not move on
      return false;
    }
    next = after;
  } while (next != 0);
  return true;
}

bool TcpLink::Sync() {
  HubFrame reply;
  // Any request that is answered: the hub answers in order.
  const bool handled = Exchange(Request(HubFrame::kRead), &reply);
  std::lock_guard<std::mutex> lock(state_.mutex);
  const bool refused = refused_;
  refused_ = false;
  return handled && !refused;
}

bool TcpLink::TakeFrames() {
  for (;;) {
    const char* body = nullptr;
    uint32_t length = 0;
    const FrameBuffer::Next next = state_.in.Take(&body, &length);
    if (next == FrameBuffer::Next::kMore) return true;
    HubFrame frame;
    if (next == FrameBuffer::Next::kBad || !HubFrame::Decode(body, length, &frame)) {
      Lost();  // not a hub we understand
      return false;
    }
    OnFrame(std::move(frame));
    if (PauseForPeer()) return false;  // ResumeReading goes on from here
  }
}

bool TcpLink::PauseForPeer() {
  if (!peer_ || !peer_->IsBehind()) return false;
  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (awaited_ || state_.closing || state_.losing) return false;
    state_.paused = true;
    generation = generation_;
  }
  // What the hub sends meanwhile waits in the socket, and then in the hub, which holds back
  // whoever floods this driver.
  peer_->WhenCaughtUp([this, generation] {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (generation == generation_ && state_.io) service_->Schedule([this] { ResumeReading(); });
  });
  service_->Paused();
  return true;
}

void TcpLink::ResumeReading() {
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (!state_.paused || state_.losing) return;
    state_.paused = false;
  }
  service_->Resumed();
}

void TcpLink::OnFrame(HubFrame frame) {
  if (frame.type == HubFrame::kReply) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (frame.id & kPipelined) {
      refused_ = refused_ || frame.value == 0;
      return;
    }
    if (!awaited_ || *awaited_ != frame.id) return;
    if (frame.id == 0) open_ = frame.value == 1;
    reply_ = std::move(frame);
    state_.replyReady = true;
    awaited_.reset();
    state_.replied.notify_all();
    return;
  }
  if (!frame.IsMessage()) return;
  const HubMessage message = std::move(frame).ToMessage();
  std::vector<HubMessage> retold;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (state_.closing) return;
    const int64_t seen = SeenLocked();
    if (message.kind == HubMessage::kPing)
      holdBack_.NotePing(message.stamp, message.standbys, seen);
    // Kept before the peer hears of it, and before the reply of the request that caused it.
    if (message.kind == HubMessage::kModeChanged) holdBack_.NoteMode(message.device, message.mode);
    // The peer hears of its mode when what it is to see changes, by the hub's word or by a
    // hold-back that began or ended, and before whatever follows: once, not again when the
    // hub's RxOnly comes after the hold-back has said so.
    retold = holdBack_.Retell(seen);
  }
  if (message.kind == HubMessage::kPing || message.kind == HubMessage::kModeChanged) {
    service_->HoldBackMoved();
  }
  if (!peer_) return;
  for (const HubMessage& mode : retold) peer_->Deliver(mode);
  if (message.kind != HubMessage::kModeChanged) peer_->Deliver(message);
}

void TcpLink::RetellNow() {
  std::vector<HubMessage> retold;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (state_.closing || state_.losing) return;
    retold = holdBack_.Retell(SeenLocked());
  }
  if (peer_) {
    for (const HubMessage& mode : retold) peer_->Deliver(mode);
  }
}

void TcpLink::Pong(const HubMessage& ping) {
  HubFrame pong;
  pong.type = HubFrame::kPong;
  pong.stamp = ping.stamp;
  std::string bytes;
  if (!pong.Encode(&bytes)) return;
  // Queued like any request, never waited for: the hub sends nothing back. Serviced on this
  // thread, it is written now, without waking the servicing again.
  const bool direct = service_->OnCallersThread();
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (!TakesRequestsLocked()) return;
    if (!QueueLocked(std::move(bytes), !direct) || !direct) return;
  }
  service_->Flush();
}

void TcpLink::Lost() {
  bool tell = false;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (state_.losing) return;
    state_.losing = true;
    tell = open_ && !state_.closing;
    open_ = false;
    holdBack_.ForgetModes();
  }
  service_->Drop();
  if (tell && peer_) {
    HubMessage message;
    message.kind = HubMessage::kDisconnected;
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      message.text = lossReason_;
    }
    peer_->Deliver(message);
  }
  // Only now wake a waiting call, so whoever sees it fail has already been told of the loss.
  std::lock_guard<std::mutex> lock(state_.mutex);
  state_.lost = true;
  state_.replied.notify_all();
}

std::unique_ptr<HubLink> CreateTcpLink(const wxString& hostPort, wxString* error,
                                       TcpLinkService service) {
  HostPort address;
  wxString why;
  std::unique_ptr<TcpLink> link;
  if (HostPort::Parse(hostPort, &address, &why)) {
    const bool inLoop = service == TcpLinkService::kEventLoop && HaveEventLoops();
    link = std::make_unique<TcpLink>(address, inLoop);
    if (!link->Connect(&why)) link.reset();
  }
  if (!link) {
    if (error) *error = wxString::Format("Cannot reach hub '%s': %s", hostPort, why);
    return nullptr;
  }
  return link;
}
