#include "hub/TcpLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/FrameBuffer.h"
#include "hub/HostPort.h"
#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "services/GXPClient.h"

namespace {

using asio::ip::tcp;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// Marks the ids of requests nobody waits for: their replies only count refusals.
constexpr uint32_t kPipelined = 0x80000000u;

// A driver whose newest ping from the hub is older than this holds back: it reports RxOnly
// (and publishes nothing) rather than go on as TxRx when the hub may have replaced it. Shorter
// than HubCore::kDriverAnswerMs, so it stops before another driver takes over. A driver the hub
// could not replace (its device had no other driver at that ping) goes on: holding back would
// only drop its work.
constexpr int64_t kHoldBackMs = 800;
// How often the network thread looks at the pings' age when nothing arrives.
constexpr int kHoldBackCheckMs = 100;
// The kernel's receive buffer of the link.
constexpr int kLinkSocketBytes = 32 * 1024;
// Room made for each read.
constexpr size_t kReadChunk = 64 * 1024;
// Serviced by the event loop, queued requests are written at the end of the loop's turn, or
// sooner once this much waits.
constexpr size_t kLoopWriteBytes = 16 * 1024;

// The hub stamps its pings with its steady clock; it runs on this machine, so the clocks agree.
int64_t SteadyMs() { return HubCore::SteadyNow(); }

// Whether there is an application whose event loops can watch a socket.
bool HaveEventLoops() { return wxTheApp != nullptr && wxTheApp->GetTraits() != nullptr; }

}  // namespace

class TcpLink : public HubLink {
 public:
  TcpLink(const HostPort& address, bool inLoop) : address_(address), inLoop_(inLoop), source_(this) {
    if (inLoop_) {
      watch_ = std::make_unique<wxTimer>();
      watch_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        RetellNow();
        ArmHoldBackCheck();
      });
    }
  }
  ~TcpLink() override { Close(); }

  // Connects the socket (without saying hello). False with `error` set.
  bool Connect(wxString* error);

  bool Open(HubPeer* peer, unsigned workstation) override;
  void Close() override;
  bool DeliversInLoop() const override { return inLoop_; }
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
  bool DatabaseGetNames(unsigned device, unsigned database,
                        std::vector<HubMessage::Tally>* names) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override;
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;
  bool Sync() override;
  void Flush() override;
  void Pong(const HubMessage& ping) override;

 private:
  // Hands the socket's readiness to the link, on the event loop's thread.
  class Readiness : public wxEventLoopSourceHandler {
   public:
    explicit Readiness(TcpLink* link) : link_(link) {}
    void OnReadWaiting() override { link_->ReadAvailable(); }
    void OnWriteWaiting() override { link_->SendQueued(); }
    void OnExceptionWaiting() override { link_->ReadAvailable(); }

   private:
    TcpLink* const link_;
  };

  // Sends `request` and waits for its reply (at most `timeoutMs`). False when not connected,
  // lost or timed out.
  bool Exchange(HubFrame request, HubFrame* reply, int timeoutMs = kHubRequestTimeoutMs);
  // The reply's number, or `failed` when there is none.
  int Value(const HubFrame& request, int failed);
  // Queues `request` to go without waiting for its reply. False when the link is not open, the
  // request cannot be encoded, or the hub has stopped taking requests.
  bool Post(HubFrame request);
  // Queues encoded bytes for the network thread; mutex_ held. False past kHubMaxUnsentBytes:
  // the hub is then given up as lost. With `post` false the caller sends them itself.
  bool QueueLocked(std::string bytes, bool post = true);
  uint32_t NextIdLocked();
  // Stops servicing the socket and closes it.
  void Stop();
  // Runs `work` later where the socket is serviced: the network thread, or the event loop.
  void Schedule(std::function<void()> work);

  // Hands on every whole frame read so far; false when the link was lost or the peer is behind
  // (reading then stops until it catches up).
  bool TakeFrames();
  // Network thread: takes the whole frames, then reads what has arrived in one go: a burst
  // costs a read per buffer, not two per frame.
  void ReadFrames();
  // Event loop: takes the whole frames and reads until nothing more has arrived.
  void ReadAvailable();
  // Event loop: writes what the kernel takes now; the loop says when it takes the rest.
  void SendQueued();
  // Event loop: has the socket watched for what the link waits for (reading unless paused,
  // writing while bytes wait). Applied from the loop, never from inside a readiness callback.
  void WatchSocket();
  void WatchSocketLocked();
  int WantedLocked() const;
  void ApplyWatch();
  // Event loop: waits here for the awaited reply, reading and writing meanwhile.
  bool AwaitInLoop(std::unique_lock<std::mutex>& lock, int timeoutMs);
  void OnFrame(HubFrame frame);
  void WriteNext();
  void Lost();
  // Push-back: true (and reading stops) when the peer is behind and no call awaits a reply.
  bool PauseForPeer();
  void ResumeReading();

  // Hold-back, mutex_ held. Whether the hub's pings are too old to go on as TxRx.
  bool HeldBackLocked(int64_t now);
  // Until when this side has read all the hub sent: the network thread reads all the time; the
  // event loop reads when it runs, so pings that waited out a long handler are not the hub's
  // silence.
  int64_t SeenUntilLocked(int64_t now) const { return inLoop_ ? drainedAt_ : now; }
  void NotePingLocked(const HubMessage& ping, int64_t now);
  // The mode the peer is to see: the hub's, but RxOnly for a TxRx that holds back.
  int ReportedLocked(unsigned device, int64_t now);
  // kModeChanged for every device whose reported mode moved since the peer was last told.
  std::vector<HubMessage> RetellLocked(int64_t now);
  // Tells the peer of a hold-back when nothing arrives to carry it: every kHoldBackCheckMs on
  // the network thread (WatchPings) or when the event loop's timer is due (ArmHoldBackCheck).
  void RetellNow();
  void WatchPings();
  // Event loop: one check, timed for when the newest ping grows too old; none while no hold-back
  // is possible, so an idle driver is not woken between the hub's pings.
  void ArmHoldBackCheck();

  const HostPort address_;
  const bool inLoop_;     // serviced by the caller's event loop, not a thread of the link's own
  bool serviced_ = false;  // Open started servicing a connection; Stop ends it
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
  bool refused_ = false;           // a request sent without waiting was refused, since Sync
  // Outgoing bytes: queued_ waits for the network thread, which writes it as one piece.
  std::string queued_;
  size_t unsent_ = 0;  // queued or being written
  bool flushPosted_ = false;
  bool writing_ = false;
  wxString lossReason_;      // why this side gave the hub up, for kDisconnected
  bool paused_ = false;      // reading stopped until the peer catches up
  unsigned generation_ = 0;  // counts connections, so a late resume finds no other one
  int64_t newestPing_ = 0;   // newest stamp of the hub's pings (steady clock, ms)
  unsigned standbys_ = 0;    // other drivers of the device, as of that ping
  bool holding_ = false;
  int64_t resumeAfter_ = 0;       // while holding, only a fresh ping stamped later ends it
  std::map<unsigned, int> told_;  // by device, the mode the peer was last told
  std::unique_ptr<asio::steady_timer> pingWatch_;  // lives with io_

  // Network thread only. Bytes read and not yet handed on: at most one partial frame after
  // ReadFrames has taken the whole ones.
  FrameBuffer in_;
  std::string sending_;

  // Event loop only.
  size_t queuedSent_ = 0;  // the part of queued_ already written
  int64_t drainedAt_ = 0;  // when a read last found nothing more (steady clock, ms; mutex_)
  Readiness source_;
  wxEventLoopSource* watched_ = nullptr;  // the socket's registration, null when none
  int watchedFor_ = 0;                    // its wxEVENT_SOURCE_* flags
  bool watchPosted_ = false;
  std::unique_ptr<wxTimer> watch_;  // hold-back checks
  wxEvtHandler loop_;               // carries scheduled work to the loop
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
  // What waits unread here stands before the hub's next ping (see the hub's driver send
  // buffer): a small buffer keeps a flooded driver's pings timely.
  socket_->set_option(tcp::socket::receive_buffer_size(kLinkSocketBytes), ec);
  return true;
}

bool TcpLink::Open(HubPeer* peer, unsigned workstation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return true;
  }
  // A connection that was lost (or never said hello) starts afresh.
  if (serviced_) Stop();
  if (!socket_ && !Connect(nullptr)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    losing_ = false;
    lost_ = false;
    closing_ = false;
    modes_.clear();
    refused_ = false;
    queued_.clear();
    queuedSent_ = 0;
    unsent_ = 0;
    flushPosted_ = false;
    writing_ = false;
    lossReason_.clear();
    paused_ = false;
    ++generation_;
    newestPing_ = 0;  // none yet
    drainedAt_ = SteadyMs();
    standbys_ = 0;
    holding_ = false;
    told_.clear();
  }
  peer_ = peer;
  in_.Clear();
  serviced_ = true;
  if (inLoop_) {
    ApplyWatch();
    ArmHoldBackCheck();
  } else {
    pingWatch_ = std::make_unique<asio::steady_timer>(*io_);
    work_ = std::make_unique<WorkGuard>(io_->get_executor());
    thread_ = std::thread([this] { io_->run(); });
    asio::post(*io_, [this] { ReadFrames(); });
    asio::post(*io_, [this] { WatchPings(); });
  }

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
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_ && !losing_;
  }
  // What was queued reaches the hub before the connection goes: a panel writes, then closes.
  if (open) {
    HubFrame reply;
    HubFrame request;
    request.type = HubFrame::kRead;
    Exchange(request, &reply, kHubCloseFlushMs);
  }
  Stop();
}

void TcpLink::Schedule(std::function<void()> work) {
  if (inLoop_) {
    loop_.CallAfter(std::move(work));
  } else {
    asio::post(*io_, std::move(work));
  }
}

void TcpLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    closing_ = true;
    open_ = false;
    modes_.clear();
    replied_.notify_all();
  }
  serviced_ = false;
  if (inLoop_) {
    watch_->Stop();
    // No longer watched before it is closed: the loop must not wait on a closed descriptor.
    delete watched_;
    watched_ = nullptr;
    watchedFor_ = 0;
    watchPosted_ = false;
    loop_.DeletePendingEvents();
    asio::error_code ignored;
    if (socket_) socket_->close(ignored);
  } else if (thread_.joinable()) {
    asio::post(*io_, [this] {
      asio::error_code ignored;
      socket_->shutdown(tcp::socket::shutdown_both, ignored);
      socket_->close(ignored);
      if (pingWatch_) pingWatch_->cancel();
      work_.reset();  // the aborted operations finish, then run() returns
    });
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  socket_.reset();
  pingWatch_.reset();
  io_.reset();
  work_.reset();
  peer_ = nullptr;
}

uint32_t TcpLink::NextIdLocked() {
  const uint32_t id = nextId_;
  nextId_ = (nextId_ + 1) & ~kPipelined;
  if (nextId_ == 0) nextId_ = 1;  // 0 is the hello's
  return id;
}

bool TcpLink::QueueLocked(std::string bytes, bool post) {
  if (unsent_ + bytes.size() > kHubMaxUnsentBytes) {
    if (lossReason_.empty()) {
      lossReason_ = wxString::Format(
          "the hub has not taken %zu bytes of requests, the limit is %zu: given up as lost",
          unsent_, kHubMaxUnsentBytes);
      Schedule([this] { Lost(); });
    }
    return false;
  }
  unsent_ += bytes.size();
  queued_ += bytes;
  // One wake-up of the network thread for all that is queued before it runs.
  if (post && !flushPosted_ && !writing_) {
    flushPosted_ = true;
    Schedule([this] { WriteNext(); });
  }
  return true;
}

bool TcpLink::Post(HubFrame request) {
  bool writeNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_ || losing_ || closing_ || !io_ || !open_ || !lossReason_.empty()) return false;
    request.id = NextIdLocked() | kPipelined;
    std::string bytes;
    // A batch larger than a frame (a query of every slot) travels as several in order.
    if (!request.EncodeSplit(&bytes)) return false;
    if (!QueueLocked(std::move(bytes))) return false;
    writeNow = inLoop_ && queued_.size() - queuedSent_ >= kLoopWriteBytes;
  }
  // A long turn's output leaves as it grows, so the hub works on it meanwhile.
  if (writeNow) SendQueued();
  return true;
}

bool TcpLink::Exchange(HubFrame request, HubFrame* reply, int timeoutMs) {
  std::lock_guard<std::mutex> call(callMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  const bool hello = request.type == HubFrame::kHello;
  if (lost_ || losing_ || closing_ || !io_ || (!open_ && !hello)) return false;
  request.id = hello ? 0 : NextIdLocked();
  std::string bytes;
  if (!request.Encode(&bytes)) return false;
  awaited_ = request.id;
  replyReady_ = false;
  if (!QueueLocked(std::move(bytes))) {
    awaited_.reset();
    return false;
  }
  bool ended = false;
  if (inLoop_) {
    ended = AwaitInLoop(lock, timeoutMs);
  } else {
    // The reply must get through even while the peer is behind.
    if (paused_) asio::post(*io_, [this] { ResumeReading(); });
    ended = replied_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return replyReady_ || lost_ || closing_; });
  }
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
  return ReportedLocked(device, SteadyMs());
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
  Post(request);
}

void TcpLink::Unsubscribe(unsigned device) {
  HubFrame request;
  request.type = HubFrame::kUnsubscribe;
  request.device = device;
  Post(request);
}

bool TcpLink::Write(unsigned device, unsigned slot, const wxString& text) {
  HubFrame request;
  request.type = HubFrame::kWrite;
  request.device = device;
  request.slot = slot;
  request.text = text;
  return Post(request);
}

bool TcpLink::Poll(unsigned device, unsigned first, unsigned last, bool poll) {
  HubFrame request;
  request.type = HubFrame::kPoll;
  request.device = device;
  request.first = first;
  request.last = last;
  request.poll = poll;
  return Post(request);
}

bool TcpLink::TallyBatch(unsigned device, unsigned workstation,
                         const std::vector<HubMessage::Tally>& tallies) {
  HubFrame batch;
  batch.type = HubFrame::kTallyBatch;
  batch.device = device;
  batch.workstation = workstation;
  batch.tallies = tallies;
  {
    // Only a TxRx publishes (the hub would refuse the rest), and not while it holds back.
    std::lock_guard<std::mutex> lock(mutex_);
    if (ReportedLocked(device, SteadyMs()) != kDriverModeTxRx) return false;
  }
  // Nothing is sent when one of its tallies cannot travel at all.
  return Post(std::move(batch));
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
  return Post(request);
}

void TcpLink::RouterSwitch(const wxString& router, unsigned source, unsigned destination) {
  HubFrame request;
  request.type = HubFrame::kRouterSwitch;
  request.router = router;
  request.source = source;
  request.destination = destination;
  Post(request);
}

void TcpLink::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  HubFrame request;
  request.type = HubFrame::kRouterPoll;
  request.router = router;
  request.first = first;
  request.last = last;
  Post(request);
}

bool TcpLink::DatabaseGetNames(unsigned device, unsigned database,
                               std::vector<HubMessage::Tally>* names) {
  names->clear();
  // The hub answers a page at a time, each saying where the next begins.
  uint32_t next = 0;
  do {
    HubFrame request;
    request.type = HubFrame::kDatabaseGetNames;
    request.device = device;
    request.database = database;
    request.index = next;
    HubFrame reply;
    if (!Exchange(request, &reply)) {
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
  HubFrame request;
  request.type = HubFrame::kRead;  // any request that is answered: the hub answers in order
  HubFrame reply;
  const bool handled = Exchange(request, &reply);
  std::lock_guard<std::mutex> lock(mutex_);
  const bool refused = refused_;
  refused_ = false;
  return handled && !refused;
}

bool TcpLink::TakeFrames() {
  for (;;) {
    const char* body = nullptr;
    uint32_t length = 0;
    const FrameBuffer::Next next = in_.Take(&body, &length);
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

void TcpLink::ReadFrames() {
  if (!TakeFrames()) return;
  in_.Reserve(kReadChunk);
  socket_->async_read_some(asio::buffer(in_.Space(), in_.SpaceSize()),
                           [this](asio::error_code ec, size_t read) {
                             if (ec) {
                               Lost();
                               return;
                             }
                             in_.Filled(read);
                             ReadFrames();
                           });
}

void TcpLink::ReadAvailable() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (losing_ || paused_ || !socket_) return;
    }
    if (!TakeFrames()) return;
    in_.Reserve(kReadChunk);
    const ssize_t got =
        ::recv(socket_->native_handle(), in_.Space(), in_.SpaceSize(), MSG_DONTWAIT);
    if (got > 0) {
      in_.Filled(static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::lock_guard<std::mutex> lock(mutex_);
      drainedAt_ = SteadyMs();
      return;
    }
    Lost();  // closed by the hub, or failed
    return;
  }
}

void TcpLink::SendQueued() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flushPosted_ = false;
    if (losing_ || !socket_) return;
    while (queuedSent_ < queued_.size()) {
      const ssize_t sent =
          ::send(socket_->native_handle(), queued_.data() + queuedSent_,
                 queued_.size() - queuedSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        queuedSent_ += static_cast<size_t>(sent);
        unsent_ -= static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the loop says when
      failed = true;
      break;
    }
    // What was written goes once it is half the queue: each byte is moved at most once or so.
    if (queuedSent_ > 0 && queuedSent_ * 2 >= queued_.size()) {
      queued_.erase(0, queuedSent_);
      queuedSent_ = 0;
    }
    if (!failed) WatchSocketLocked();
  }
  if (failed) Lost();
}

int TcpLink::WantedLocked() const {
  if (!socket_ || losing_ || closing_) return 0;
  int wanted = paused_ ? 0 : wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION;
  if (queuedSent_ < queued_.size()) wanted |= wxEVENT_SOURCE_OUTPUT;
  return wanted;
}

void TcpLink::WatchSocket() {
  std::lock_guard<std::mutex> lock(mutex_);
  WatchSocketLocked();
}

void TcpLink::WatchSocketLocked() {
  if (watchPosted_ || WantedLocked() == watchedFor_) return;
  // Not changed here: this may run inside the loop's call for the registration it replaces.
  watchPosted_ = true;
  loop_.CallAfter([this] {
    watchPosted_ = false;
    ApplyWatch();
  });
}

void TcpLink::ApplyWatch() {
  int wanted = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted = WantedLocked();
  }
  if (wanted == watchedFor_) return;
  delete watched_;
  watched_ = nullptr;
  watchedFor_ = 0;
  if (wanted == 0) return;
  watched_ = wxEventLoopBase::AddSourceForFD(socket_->native_handle(), &source_, wanted);
  if (watched_) watchedFor_ = wanted;
}

bool TcpLink::AwaitInLoop(std::unique_lock<std::mutex>& lock, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The reply must get through even while the peer is behind; reading pauses again after it.
  paused_ = false;
  while (!replyReady_ && !lost_ && !losing_ && !closing_ && socket_) {
    const int fd = socket_->native_handle();
    lock.unlock();
    SendQueued();
    lock.lock();
    const short events = queuedSent_ < queued_.size() ? POLLIN | POLLOUT : POLLIN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    lock.unlock();
    pollfd watched{fd, events, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) > 0 &&
        (watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      ReadAvailable();
    }
    lock.lock();
  }
  WatchSocketLocked();
  return replyReady_;
}

void TcpLink::Flush() {
  if (inLoop_) SendQueued();
}

bool TcpLink::PauseForPeer() {
  if (!peer_ || !peer_->IsBehind()) return false;
  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (awaited_ || closing_ || losing_) return false;
    paused_ = true;
    generation = generation_;
  }
  // What the hub sends meanwhile waits in the socket, and then in the hub, which holds back
  // whoever floods this driver.
  peer_->WhenCaughtUp([this, generation] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == generation_ && io_) Schedule([this] { ResumeReading(); });
  });
  if (inLoop_) WatchSocket();
  return true;
}

void TcpLink::ResumeReading() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paused_ || losing_) return;
    paused_ = false;
  }
  if (inLoop_) {
    WatchSocket();
    ReadAvailable();
  } else {
    ReadFrames();
  }
}

void TcpLink::OnFrame(HubFrame frame) {
  if (frame.type == HubFrame::kReply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.id & kPipelined) {
      refused_ = refused_ || frame.value == 0;
      return;
    }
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
  std::vector<HubMessage> retold;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    const int64_t now = SteadyMs();
    if (message.kind == HubMessage::kPing) NotePingLocked(message, now);
    // Kept before the peer hears of it, and before the reply of the request that caused it.
    if (message.kind == HubMessage::kModeChanged) modes_[message.device] = message.mode;
    // The peer hears of its mode when what it is to see changes, by the hub's word or by a
    // hold-back that began or ended, and before whatever follows: once, not again when the
    // hub's RxOnly comes after the hold-back has said so.
    retold = RetellLocked(now);
  }
  // Only these move the moment a hold-back can begin (a hold that begins on another message
  // leaves the check to find it already begun).
  if (inLoop_ && (message.kind == HubMessage::kPing || message.kind == HubMessage::kModeChanged)) {
    ArmHoldBackCheck();
  }
  if (!peer_) return;
  for (const HubMessage& mode : retold) peer_->Deliver(mode);
  if (message.kind != HubMessage::kModeChanged) peer_->Deliver(message);
}

bool TcpLink::HeldBackLocked(int64_t now) {
  // Only a driver holds back, and only once the hub has pinged it: ours pings a driver before
  // it tells it its first mode, and a hub that never pings cannot be timed.
  if (modes_.empty() || newestPing_ == 0 || standbys_ == 0) {
    holding_ = false;
    return false;
  }
  if (!holding_ && SeenUntilLocked(now) - newestPing_ > kHoldBackMs) {
    holding_ = true;
    // Pings read late (this process was stopped) carry old stamps. Only one sent after the hub
    // would have replaced this driver, had it wanted to, ends the hold: the hub's RxOnly comes
    // before such a ping.
    resumeAfter_ = newestPing_ + HubCore::kDriverAnswerMs + HubCore::kLateCheckMs;
  }
  return holding_;
}

void TcpLink::NotePingLocked(const HubMessage& ping, int64_t now) {
  HeldBackLocked(now);  // a hold that began while nothing arrived, before the stamp moves on
  if (ping.stamp >= newestPing_) {
    newestPing_ = ping.stamp;
    standbys_ = ping.standbys;
  }
  if (holding_ && SeenUntilLocked(now) - newestPing_ <= kHoldBackMs &&
      newestPing_ > resumeAfter_) {
    holding_ = false;
  }
}

int TcpLink::ReportedLocked(unsigned device, int64_t now) {
  const auto found = modes_.find(device);
  if (found == modes_.end()) return kDriverModeJustStarted;
  if (found->second == kDriverModeTxRx && HeldBackLocked(now)) return kDriverModeRxOnly;
  return found->second;
}

std::vector<HubMessage> TcpLink::RetellLocked(int64_t now) {
  std::vector<HubMessage> retold;
  for (const auto& entry : modes_) {
    const int mode = ReportedLocked(entry.first, now);
    const auto told = told_.find(entry.first);
    if (told != told_.end() && told->second == mode) continue;
    told_[entry.first] = mode;
    HubMessage message;
    message.kind = HubMessage::kModeChanged;
    message.device = entry.first;
    message.mode = mode;
    retold.push_back(message);
  }
  return retold;
}

void TcpLink::RetellNow() {
  // Judged on everything that has arrived.
  if (inLoop_) ReadAvailable();
  std::vector<HubMessage> retold;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || losing_) return;
    retold = RetellLocked(SteadyMs());
  }
  if (peer_) {
    for (const HubMessage& mode : retold) peer_->Deliver(mode);
  }
}

void TcpLink::ArmHoldBackCheck() {
  bool possible = false;
  int64_t due = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    possible = !closing_ && !losing_ && !holding_ && !modes_.empty() && newestPing_ != 0 &&
               standbys_ != 0;
    due = newestPing_ + kHoldBackMs + 1 - SteadyMs();
  }
  if (!possible) {
    watch_->Stop();
    return;
  }
  // Overdue and yet not held back (the loop has not read what waits): look again shortly.
  // A stamp far ahead of this clock is looked at again within a minute.
  watch_->StartOnce(static_cast<int>(due > 0 ? std::min<int64_t>(due, 60000) : kHoldBackCheckMs));
}

void TcpLink::WatchPings() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || losing_ || !pingWatch_) return;
  }
  RetellNow();
  pingWatch_->expires_after(std::chrono::milliseconds(kHoldBackCheckMs));
  pingWatch_->async_wait([this](asio::error_code ec) {
    if (!ec) WatchPings();
  });
}

void TcpLink::Pong(const HubMessage& ping) {
  HubFrame pong;
  pong.type = HubFrame::kPong;
  pong.stamp = ping.stamp;
  std::string bytes;
  if (!pong.Encode(&bytes)) return;
  // Queued like any request, never waited for: the hub sends nothing back.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_ || losing_ || closing_ || !io_ || !open_ || !lossReason_.empty()) return;
    // The event loop answers pings on its own thread: written now, without waking it again.
    if (!QueueLocked(std::move(bytes), !inLoop_) || !inLoop_) return;
  }
  SendQueued();
}

void TcpLink::WriteNext() {
  if (inLoop_) {
    SendQueued();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flushPosted_ = false;
    if (writing_ || queued_.empty() || losing_) return;
    sending_.clear();
    sending_.swap(queued_);
    writing_ = true;
  }
  asio::async_write(*socket_, asio::buffer(sending_), [this](asio::error_code ec, size_t) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ = false;
      unsent_ -= sending_.size();
    }
    if (ec) {
      Lost();
      return;
    }
    WriteNext();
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
  if (inLoop_) {
    // Closed by Stop, once the loop no longer watches it.
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    WatchSocket();
  } else {
    socket_->close(ignored);
  }
  if (tell && peer_) {
    HubMessage message;
    message.kind = HubMessage::kDisconnected;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      message.text = lossReason_;
    }
    peer_->Deliver(message);
  }
  // Only now wake a waiting call, so whoever sees it fail has already been told of the loss.
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = true;
  replied_.notify_all();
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
