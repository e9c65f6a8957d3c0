/*
 * Keeps one consumer connection to a provider alive on its own network thread and reports matrix
 * events through the Events callbacks. Each attempt runs resolve, connect and then Connected,
 * which starts the session walk, a walk deadline, the keep-alive timer and the read loop. Incoming
 * bytes pass through the S101 deframer, the assembler and the Glow decoder into the session.
 * Outside construction and teardown, Impl's state is touched only by handlers on that thread,
 * which is why RequestConnection posts its work. Every failure goes through Fail, which bumps
 * generation_ so stale handlers return, then schedules a reconnect with a growing delay.
 */
#include "emberplus/EmberConsumer.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <deque>
#include <thread>

#include "emberplus/S101.h"

namespace ember {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kMaxQueuedBytes = 1024 * 1024;
constexpr size_t kMaxWaitingRequests = 1024;
}  // namespace

class EmberConsumer::Impl : public EmberSessionListener {
 public:
  Impl(const std::string& host, uint16_t port, std::vector<EmberSession::Step> steps, Events events)
      : host_(host),
        port_(port),
        events_(std::move(events)),
        work_(asio::make_work_guard(io_)),
        resolver_(io_),
        socket_(io_),
        retry_(io_),
        keepAlive_(io_),
        walk_(io_),
        session_(std::move(steps), this,
                 [this](const std::string& ber) { Send(EncodeEmberMessage(ber)); }) {}

  // The work guard keeps run() from returning while idle, so stop() is what lets the join finish.
  // Pending timers and reads are not run.
  ~Impl() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Connect is posted before the thread exists, so it is the network thread's first handler.
  void Start() {
    asio::post(io_, [this] { Connect(); });
    thread_ = std::thread([this] { io_.run(); });
  }

  void RequestConnection(uint32_t target, uint32_t source) {
    asio::post(io_, [this, target, source] {
      // A request made while disconnected is only logged; it is not kept for the next connection.
      if (!connected_) {
        Log("connection of source " + std::to_string(source) + " to target " +
            std::to_string(target) + " not sent: the provider is not connected");
        return;
      }
      if (!session_.Ready()) {
        // Connected and reading the matrix: sent as soon as it is read.
        if (waiting_.size() < kMaxWaitingRequests) waiting_.emplace_back(target, source);
        return;
      }
      std::string error;
      if (!session_.Connect(target, source, &error)) {
        Log("connection of source " + std::to_string(source) + " to target " +
            std::to_string(target) + " not sent: " + error);
      }
    });
  }

  // EmberSessionListener, on the network thread.
  void MatrixFound(const GlowPath& path, const std::string& identifier, int64_t type,
                   uint32_t targets, uint32_t sources) override {
    // The latest matrix found replaces the stored one, except that an empty identifier keeps the
    // earlier one. These are the values the ready event reports.
    path_ = path;
    if (!identifier.empty()) identifier_ = identifier;
    type_ = type;
    targets_ = targets;
    sources_ = sources;
    if (events_.matrix) events_.matrix(targets, sources);
  }
  void Label(bool target, uint32_t number, const std::string& text) override {
    if (events_.label) events_.label(target, number, text);
  }
  void Connection(uint32_t target, const std::vector<uint32_t>& sources) override {
    if (events_.connection) events_.connection(target, sources);
  }
  // What the provider sent and the matrix cannot use counts as refused (and is capped alike).
  void Note(const std::string& line) override { Refused(line); }

 private:
  void Log(const std::string& line) {
    if (events_.log) events_.log(line);
  }

  void Connect() {
    // Each attempt takes a new generation that both handlers compare against. A result from an
    // attempt that Fail has since given up is therefore ignored.
    const unsigned generation = ++generation_;
    resolver_.async_resolve(
        host_, std::to_string(port_),
        [this, generation](asio::error_code ec, tcp::resolver::results_type endpoints) {
          if (generation != generation_) return;
          if (ec) return Fail(ec.message());
          asio::async_connect(socket_, endpoints,
                              [this, generation](asio::error_code ec, const tcp::endpoint&) {
                                if (generation != generation_) return;
                                if (ec) return Fail(ec.message());
                                Connected();
                              });
        });
  }

  void Connected() {
    // Reuses the generation of the attempt that connected. The deframer and assembler are replaced
    // so bytes half-read on an earlier connection are not joined to new ones.
    const unsigned generation = generation_;
    connected_ = true;
    readyReported_ = false;
    refusals_ = 0;
    deframer_ = S101Deframer();
    assembler_ = EmberAssembler();
    lastReceived_ = Clock::now();
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    session_.Start();
    walk_.expires_after(std::chrono::milliseconds(kWalkTimeoutMs));
    walk_.async_wait([this, generation](asio::error_code ec) {
      if (ec || generation != generation_ || session_.Ready()) return;
      Fail("the matrix was not read within " + std::to_string(kWalkTimeoutMs / 1000) + " s");
    });
    KeepAlive(generation);
    Read(generation);
  }

  void KeepAlive(unsigned generation) {
    keepAlive_.expires_after(std::chrono::milliseconds(kKeepAliveMs));
    keepAlive_.async_wait([this, generation](asio::error_code ec) {
      if (ec || generation != generation_) return;
      // Read stamps lastReceived_ for any bytes, so any traffic counts as an answer. Only after
      // more than kSilenceMs of nothing is the connection given up; otherwise a request is sent
      // and the timer rearmed.
      if (Clock::now() - lastReceived_ > std::chrono::milliseconds(kSilenceMs)) {
        return Fail("no answer for " + std::to_string(kSilenceMs / 1000) + " s");
      }
      Send(EncodeKeepAlive(S101Command::kKeepAliveRequest));
      KeepAlive(generation);
    });
  }

  void Read(unsigned generation) {
    socket_.async_read_some(asio::buffer(in_), [this, generation](asio::error_code ec, size_t n) {
      if (generation != generation_) return;
      if (ec) return Fail(ec == asio::error::eof ? "closed by the provider" : ec.message());
      lastReceived_ = Clock::now();
      std::vector<S101Deframer::Frame> frames;
      deframer_.Feed(in_.data(), n, &frames);
      for (const auto& frame : frames) {
        // Take can return true after a Send inside it overflowed the queue and called Fail. That
        // is why the generation is checked again before the next frame.
        if (!Take(frame) || generation != generation_) return;  // the connection was given up
      }
      Read(generation);
    });
  }

  // False when the frame made us give the connection up.
  bool Take(const S101Deframer::Frame& frame) {
    // Damaged frames and payloads are counted as refusals but keep the connection. Only a failure
    // in the session gives it up.
    if (!frame.ok) {
      Refused(frame.error);
      return true;
    }
    S101Packet packet;
    std::string error;
    if (!ParseS101Payload(frame.payload, &packet, &error)) {
      Refused(error);
      return true;
    }
    if (packet.command == S101Command::kKeepAliveRequest) {
      Send(EncodeKeepAlive(S101Command::kKeepAliveResponse));
      return true;
    }
    if (packet.command != S101Command::kEmber) return true;
    std::string message;
    const bool complete = assembler_.Add(packet, &message, &error);
    if (!error.empty()) Refused(error);
    if (!complete) return true;
    std::vector<GlowElement> elements;
    if (!DecodeGlow(message, &elements, &error)) {
      Refused(error);
      return true;
    }
    if (!session_.Handle(elements, &error)) {
      Fail(error);
      return false;
    }
    if (session_.Ready() && !readyReported_) Ready();
    return true;
  }

  void Ready() {
    readyReported_ = true;
    // Clearing lost_ makes the next loss reported again, and the retry delay starts over.
    lost_ = false;
    retryMs_ = kRetryFirstMs;
    walk_.cancel();
    if (events_.ready) events_.ready(path_, identifier_, type_, targets_, sources_);
    // Moved out before sending, so a Fail during session_.Connect, which clears waiting_, cannot
    // disturb the loop. The clear puts the moved-from vector in a known empty state.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& [target, source] : waiting) {
      std::string error;
      if (!session_.Connect(target, source, &error)) {
        Log("connection of source " + std::to_string(source) + " to target " +
            std::to_string(target) + " not sent: " + error);
      }
    }
  }

  void Refused(const std::string& reason) {
    ++refusals_;
    // Refusals below kMaxRefusalsLogged are logged, the one reaching it carries the note, and
    // later ones are only counted. Connected resets the count.
    if (refusals_ < kMaxRefusalsLogged) {
      Log("refused from the provider: " + reason);
    } else if (refusals_ == kMaxRefusalsLogged) {
      Log("refused from the provider: " + reason +
          " (further refusals on this connection are "
          "not logged)");
    }
  }

  void Send(std::string bytes) {
    if (!connected_) return;
    // The cap counts every queued byte, including the buffer being written. A provider that stops
    // reading therefore ends the connection instead of growing memory.
    if (queued_ + bytes.size() > kMaxQueuedBytes) {
      return Fail("the provider does not read what it is sent");
    }
    queued_ += bytes.size();
    out_.push_back(std::move(bytes));
    if (!writing_) Write(generation_);
  }

  void Write(unsigned generation) {
    // Only one write is in flight at a time. The buffer points into out_.front(), which stays
    // valid because push_back on a deque keeps references to existing elements.
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [this, generation](asio::error_code ec, size_t) {
                        if (generation != generation_) return;
                        if (ec) return Fail(ec.message());
                        queued_ -= out_.front().size();
                        out_.pop_front();
                        if (out_.empty()) {
                          writing_ = false;
                        } else {
                          Write(generation);
                        }
                      });
  }

  // Gives the connection up and tries again later. The first loss since the provider was last
  // ready is reported; the retries that follow are not.
  void Fail(const std::string& reason) {
    ++generation_;  // handlers of this connection do nothing from now on
    connected_ = false;
    asio::error_code ignored;
    // Closing ends the pending read and write with errors, and the new generation makes their
    // handlers ignore them.
    socket_.close(ignored);
    keepAlive_.cancel();
    walk_.cancel();
    out_.clear();
    queued_ = 0;
    writing_ = false;
    if (!waiting_.empty()) {
      Log(std::to_string(waiting_.size()) + " route request(s) not sent: the provider was lost");
      waiting_.clear();
    }
    if (!lost_) {
      lost_ = true;
      if (events_.lost) events_.lost(reason);
    }
    // Each retry waits twice the previous delay, up to kRetryMaxMs. expires_after cancels any wait
    // still pending, so only the latest retry calls Connect.
    retry_.expires_after(std::chrono::milliseconds(retryMs_));
    retryMs_ = std::min(retryMs_ * 2, kRetryMaxMs);
    retry_.async_wait([this](asio::error_code ec) {
      if (!ec) Connect();
    });
  }

  std::string host_;
  uint16_t port_;
  Events events_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer retry_, keepAlive_, walk_;
  std::thread thread_;
  EmberSession session_;

  // Handlers carry the value they started with and stop once it no longer matches.
  unsigned generation_ = 0;
  bool connected_ = false;
  bool readyReported_ = false;
  bool lost_ = false;
  int retryMs_ = kRetryFirstMs;
  int refusals_ = 0;
  Clock::time_point lastReceived_;
  S101Deframer deframer_;
  EmberAssembler assembler_;
  std::array<uint8_t, 16 * 1024> in_{};
  std::deque<std::string> out_;
  size_t queued_ = 0;
  bool writing_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> waiting_;

  GlowPath path_;
  std::string identifier_;
  int64_t type_ = -1;
  uint32_t targets_ = 0, sources_ = 0;
};

EmberConsumer::EmberConsumer(const std::string& host, uint16_t port, const std::string& matrixPath,
                             Events events) {
  std::vector<EmberSession::Step> steps;
  // The path becomes session steps once, here; nothing connects until Start.
  EmberSession::ParsePath(matrixPath, &steps);
  impl_ = std::make_shared<Impl>(host, port, std::move(steps), std::move(events));
}

EmberConsumer::~EmberConsumer() = default;

void EmberConsumer::Start() { impl_->Start(); }

void EmberConsumer::RequestConnection(uint32_t target, uint32_t source) {
  impl_->RequestConnection(target, source);
}

}  // namespace ember
