// A TCP link serviced by the caller's wx event loop (the driver's): the loop watches the socket,
// and the link reads and writes it on the main thread itself, with no hand-off between threads.
// What the calls queue leaves in one write at Flush, when the loop next handles its queued
// calls, or as soon as kLoopWriteBytes wait. Pongs are written at once, without waking the loop
// again, and an idle driver is woken for the hold-back only when its newest ping grows too old.
#include <poll.h>
#include <sys/socket.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "hub/HubCore.h"
#include "hub/TcpService.h"

namespace {

// Queued requests are written at the end of the loop's turn, or sooner once this much waits.
constexpr size_t kLoopWriteBytes = 16 * 1024;

// The hub stamps its pings with its steady clock; it runs on this machine, so the clocks agree.
int64_t SteadyMs() { return HubCore::SteadyNow(); }

class TcpLoopService : public TcpService {
 public:
  TcpLoopService(TcpLinkState* state, Link* link)
      : state_(*state), link_(link), source_(this), watch_(std::make_unique<wxTimer>()) {
    watch_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      ReadAvailable();  // judged on everything that has arrived
      link_->RetellNow();
      ArmHoldBackCheck();
    });
  }

  bool OnCallersThread() const override { return true; }

  void Start() override {
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      queuedSent_ = 0;
      drainedAt_ = SteadyMs();
    }
    ApplyWatch();
    ArmHoldBackCheck();
  }

  void Stop() override {
    watch_->Stop();
    // No longer watched before it is closed: the loop must not wait on a closed descriptor.
    delete watched_;
    watched_ = nullptr;
    watchedFor_ = 0;
    watchPosted_ = false;
    loop_.DeletePendingEvents();
    asio::error_code ignored;
    if (state_.socket) state_.socket->close(ignored);
  }

  void Schedule(std::function<void()> work) override { loop_.CallAfter(std::move(work)); }

  // The loop reads when it runs, so pings that waited out a long handler are not the hub's
  // silence.
  int64_t SeenUntilLocked() const override { return drainedAt_; }

  // Waits here for the awaited reply, reading and writing meanwhile.
  bool AwaitLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The reply must get through even while the peer is behind; reading pauses again after it.
    state_.paused = false;
    while (!state_.replyReady && !state_.lost && !state_.losing && !state_.closing &&
           state_.socket) {
      const int fd = state_.socket->native_handle();
      lock.unlock();
      SendQueued();
      lock.lock();
      const short events = queuedSent_ < state_.queued.size() ? POLLIN | POLLOUT : POLLIN;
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
    return state_.replyReady;
  }

  void WriteQueued() override { SendQueued(); }

  // A long turn's output leaves as it grows, so the hub works on it meanwhile.
  bool WriteNowLocked() const override {
    return state_.queued.size() - queuedSent_ >= kLoopWriteBytes;
  }

  void Flush() override { SendQueued(); }
  void Paused() override { WatchSocket(); }

  void Resumed() override {
    WatchSocket();
    ReadAvailable();
  }

  // Only a ping or a mode change moves the moment a hold-back can begin (a hold that begins on
  // another message leaves the check to find it already begun).
  void HoldBackMoved() override { ArmHoldBackCheck(); }

  void Drop() override {
    // Closed by Stop, once the loop no longer watches it.
    asio::error_code ignored;
    state_.socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    WatchSocket();
  }

 private:
  // Hands the socket's readiness to the service, on the event loop's thread.
  class Readiness : public wxEventLoopSourceHandler {
   public:
    explicit Readiness(TcpLoopService* service) : service_(service) {}
    void OnReadWaiting() override { service_->ReadAvailable(); }
    void OnWriteWaiting() override { service_->SendQueued(); }
    void OnExceptionWaiting() override { service_->ReadAvailable(); }

   private:
    TcpLoopService* const service_;
  };

  // Takes the whole frames and reads until nothing more has arrived. A read that leaves room
  // unfilled has emptied the socket: its frames are taken without asking the socket again (an
  // idle driver's ping costs one read), and the loop says when more comes.
  void ReadAvailable() {
    FrameBuffer& in = state_.in;
    bool drained = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.losing || state_.paused || !state_.socket) return;
      }
      if (!link_->TakeFrames()) return;
      if (drained) break;
      in.Reserve(kTcpLinkReadChunk);
      const size_t room = in.SpaceSize();
      const ssize_t got = ::recv(state_.socket->native_handle(), in.Space(), room, MSG_DONTWAIT);
      if (got > 0) {
        in.Filled(static_cast<size_t>(got));
        drained = static_cast<size_t>(got) < room;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      link_->Lost();  // closed by the hub, or failed
      return;
    }
    std::lock_guard<std::mutex> lock(state_.mutex);
    drainedAt_ = SteadyMs();
  }

  // Writes what the kernel takes now; the loop says when it takes the rest.
  void SendQueued() {
    bool failed = false;
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      state_.flushPosted = false;
      if (state_.losing || !state_.socket) return;
      std::string& queued = state_.queued;
      while (queuedSent_ < queued.size()) {
        const ssize_t sent = ::send(state_.socket->native_handle(), queued.data() + queuedSent_,
                                    queued.size() - queuedSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
          queuedSent_ += static_cast<size_t>(sent);
          state_.unsent -= static_cast<size_t>(sent);
          continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the loop says when
        failed = true;
        break;
      }
      // What was written goes once it is half the queue: each byte is moved at most once or so.
      if (queuedSent_ > 0 && queuedSent_ * 2 >= queued.size()) {
        queued.erase(0, queuedSent_);
        queuedSent_ = 0;
      }
      if (!failed) WatchSocketLocked();
    }
    if (failed) link_->Lost();
  }

  // What the loop is to watch the socket for: reading unless paused, writing while bytes wait.
  int WantedLocked() const {
    if (!state_.socket || state_.losing || state_.closing) return 0;
    int wanted = state_.paused ? 0 : wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION;
    if (queuedSent_ < state_.queued.size()) wanted |= wxEVENT_SOURCE_OUTPUT;
    return wanted;
  }

  // Has the socket watched for what is wanted. Applied from the loop, never from inside a
  // readiness callback.
  void WatchSocket() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    WatchSocketLocked();
  }

  void WatchSocketLocked() {
    if (watchPosted_ || WantedLocked() == watchedFor_) return;
    // Not changed here: this may run inside the loop's call for the registration it replaces.
    watchPosted_ = true;
    loop_.CallAfter([this] {
      watchPosted_ = false;
      ApplyWatch();
    });
  }

  void ApplyWatch() {
    int wanted = 0;
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      wanted = WantedLocked();
    }
    if (wanted == watchedFor_) return;
    delete watched_;
    watched_ = nullptr;
    watchedFor_ = 0;
    if (wanted == 0) return;
    watched_ = wxEventLoopBase::AddSourceForFD(state_.socket->native_handle(), &source_, wanted);
    if (watched_) watchedFor_ = wanted;
  }

  // One check, timed for when the newest ping grows too old; none while no hold-back is
  // possible, so an idle driver is not woken between the hub's pings.
  void ArmHoldBackCheck() {
    bool possible = false;
    int64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      int64_t when = 0;
      possible = !state_.closing && !state_.losing && link_->HoldBackDueLocked(&when);
      if (possible) due = when - SteadyMs();
    }
    if (!possible) {
      watch_->Stop();
      return;
    }
    // Overdue and yet not held back (the loop has not read what waits): look again shortly.
    // A stamp far ahead of this clock is looked at again within a minute.
    watch_->StartOnce(static_cast<int>(due > 0 ? std::min<int64_t>(due, 60000) : kHoldBackCheckMs));
  }

  TcpLinkState& state_;
  Link* const link_;
  size_t queuedSent_ = 0;  // the part of the state's queued bytes already written; mutex
  int64_t drainedAt_ = 0;  // when a read last found nothing more (steady clock, ms); mutex
  Readiness source_;
  wxEventLoopSource* watched_ = nullptr;  // the socket's registration, null when none
  int watchedFor_ = 0;                    // its wxEVENT_SOURCE_* flags
  bool watchPosted_ = false;
  std::unique_ptr<wxTimer> watch_;  // hold-back checks
  wxEvtHandler loop_;               // carries scheduled work to the loop
};

}  // namespace

std::unique_ptr<TcpService> MakeTcpLoopService(TcpLinkState* state, TcpService::Link* link) {
  return std::make_unique<TcpLoopService>(state, link);
}
