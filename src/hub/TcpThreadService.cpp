// A TCP link serviced by a network thread of its own: tools and tests that wait on the link
// without running an event loop. The hub's messages reach the peer on that thread; what the
// calls queue leaves in one write per wake-up of the thread.
#include <chrono>
#include <thread>

#include "hub/HubCore.h"
#include "hub/TcpService.h"

namespace {

using asio::ip::tcp;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

class TcpThreadService : public TcpService {
 public:
  TcpThreadService(TcpLinkState* state, Link* link) : state_(*state), link_(link) {}

  bool OnCallersThread() const override { return false; }

  void Start() override {
    pingWatch_ = std::make_unique<asio::steady_timer>(*state_.io);
    work_ = std::make_unique<WorkGuard>(state_.io->get_executor());
    thread_ = std::thread([this] { state_.io->run(); });
    asio::post(*state_.io, [this] { ReadFrames(); });
    asio::post(*state_.io, [this] { WatchPings(); });
  }

  void Stop() override {
    if (thread_.joinable()) {
      asio::post(*state_.io, [this] {
        asio::error_code ignored;
        state_.socket->shutdown(tcp::socket::shutdown_both, ignored);
        state_.socket->close(ignored);
        if (pingWatch_) pingWatch_->cancel();
        work_.reset();  // the aborted operations finish, then run() returns
      });
      thread_.join();
    }
    std::lock_guard<std::mutex> lock(state_.mutex);
    pingWatch_.reset();
    work_.reset();
  }

  void Schedule(std::function<void()> work) override { asio::post(*state_.io, std::move(work)); }

  // The network thread reads all the time.
  int64_t SeenUntilLocked() const override { return HubCore::SteadyNow(); }

  bool AwaitLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) override {
    // The reply must get through even while the peer is behind.
    if (state_.paused) asio::post(*state_.io, [this] { link_->ResumeReading(); });
    return state_.replied.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
      return state_.replyReady || state_.lost || state_.closing;
    });
  }

  void WriteQueued() override {
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      state_.flushPosted = false;
      if (state_.writing || state_.queued.empty() || state_.losing) return;
      sending_.clear();
      sending_.swap(state_.queued);
      state_.writing = true;
    }
    asio::async_write(*state_.socket, asio::buffer(sending_), [this](asio::error_code ec, size_t) {
      {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.writing = false;
        state_.unsent -= sending_.size();
      }
      if (ec) {
        link_->Lost();
        return;
      }
      WriteQueued();
    });
  }

  // The thread writes when it wakes, for all that was queued until then.
  bool WriteNowLocked() const override { return false; }
  void Flush() override {}
  void Paused() override {}
  void Resumed() override { ReadFrames(); }
  // Looked at every kHoldBackCheckMs anyway.
  void HoldBackMoved() override {}

  void Drop() override {
    asio::error_code ignored;
    state_.socket->close(ignored);
  }

 private:
  // Takes the whole frames, then reads what has arrived in one go: a burst costs a read per
  // buffer, not two per frame.
  void ReadFrames() {
    if (!link_->TakeFrames()) return;
    FrameBuffer& in = state_.in;
    in.Reserve(kTcpLinkReadChunk);
    state_.socket->async_read_some(asio::buffer(in.Space(), in.SpaceSize()),
                                   [this](asio::error_code ec, size_t read) {
                                     if (ec) {
                                       link_->Lost();
                                       return;
                                     }
                                     state_.in.Filled(read);
                                     ReadFrames();
                                   });
  }

  // Tells the peer of a hold-back when nothing arrives to carry it.
  void WatchPings() {
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      if (state_.closing || state_.losing || !pingWatch_) return;
    }
    link_->RetellNow();
    pingWatch_->expires_after(std::chrono::milliseconds(kHoldBackCheckMs));
    pingWatch_->async_wait([this](asio::error_code ec) {
      if (!ec) WatchPings();
    });
  }

  TcpLinkState& state_;
  Link* const link_;
  std::thread thread_;
  std::unique_ptr<WorkGuard> work_;
  std::unique_ptr<asio::steady_timer> pingWatch_;  // lives with the state's io
  std::string sending_;                            // network thread only: the bytes being written
};

}  // namespace

std::unique_ptr<TcpService> MakeTcpThreadService(TcpLinkState* state, TcpService::Link* link) {
  return std::make_unique<TcpThreadService>(state, link);
}
