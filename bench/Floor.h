// What the benchmarks read their figures against: the least any program must do for the same
// work on this machine, written here so that nothing of the hub or the driver is in it.
//
// - FloorRelay: a process that accepts the hub's frames and forwards them, nothing more: a
//   write goes to the connection that registered as the driver, a tally batch to every
//   subscriber (or only to the addressed workstation), a poll to the driver; every request gets
//   its reply after what it caused, as the hub's do. With `answer` set it answers commands and
//   polls itself, the floor of a driver whose panels connect to its own listener.
// - FloorDriver: a process that answers a switch command with its state tally and a poll with
//   one answer per slot, without an engine, sending without awaiting anything.
// - RawClient: the benchmark's own end of a connection, speaking frames directly so a burst can
//   be sent at once and every frame stamped the moment it is decoded.
//
// The benchmarks start these as child processes of their own binary (RunFloorProcess in main).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/HubFrame.h"
#include "support/ChildProcess.h"

namespace floor_bench {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr unsigned kLastSlot = 4096;

// Path of the running program, to start it again as a floor process.
inline std::string SelfProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

inline std::string Encoded(const HubFrame& frame) {
  std::string bytes;
  frame.Encode(&bytes);
  return bytes;
}

// The encoded frames of `proto` (kSlotChanged or kTallyBatch) carrying `tallies`, each within
// the frame limit.
inline std::vector<std::string> SplitBatch(HubFrame proto,
                                           const std::vector<HubMessage::Tally>& tallies) {
  std::vector<std::string> frames;
  size_t size = 64;  // the fields besides the tallies, generously
  proto.tallies.clear();
  for (const HubMessage::Tally& tally : tallies) {
    const size_t more = 8 + tally.utf8.size();
    if (!proto.tallies.empty() && size + more > HubFrame::kMaxBody) {
      frames.push_back(Encoded(proto));
      proto.tallies.clear();
      size = 64;
    }
    proto.tallies.push_back(tally);
    size += more;
  }
  if (!proto.tallies.empty()) frames.push_back(Encoded(proto));
  return frames;
}

// The state tally slot and text a switch command "OFFER:N`W" or "CANCEL:N`W" causes; false for
// anything else.
inline bool CommandTally(const wxString& command, HubMessage::Tally* tally) {
  const bool offer = command.StartsWith("OFFER:");
  if (!offer && !command.StartsWith("CANCEL:")) return false;
  unsigned long number = 0;
  command.AfterFirst(':').BeforeFirst('`').ToULong(&number);
  tally->slot = static_cast<unsigned>(number) * 10 + 2;
  tally->utf8 = offer ? "1" : "0";
  return true;
}

// Answers of a poll of `first`..`last`: every slot, empty, as a driver with nothing to say.
inline std::vector<HubMessage::Tally> PollAnswers(unsigned first, unsigned last) {
  std::vector<HubMessage::Tally> answers;
  for (unsigned slot = first; slot <= std::min(last, kLastSlot); ++slot)
    answers.push_back({slot, ""});
  return answers;
}

class FloorRelay {
 public:
  explicit FloorRelay(bool answer)
      : answer_(answer), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

  void Run() {
    Accept();
    io_.run();
  }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    char chunk[64 * 1024];
    std::string in;  // bytes read and not yet taken as frames
    std::vector<char> body;
    std::string out, writing_bytes;
    bool writing = false;
    bool open = true;
    unsigned workstation = 0;
    bool subscribed = false;
  };
  using Link = std::shared_ptr<Connection>;

  void Accept() {
    auto link = std::make_shared<Connection>(io_);
    acceptor_.async_accept(link->socket, [this, link](asio::error_code ec) {
      if (!ec) {
        link->socket.set_option(tcp::no_delay(true), ec);
        links_.push_back(link);
        ReadHeader(link);
      }
      Accept();
    });
  }

  // Reads what has arrived and takes every whole frame in it before reading again, as a
  // server that is not made to wait per frame does.
  void ReadHeader(const Link& link) {
    link->socket.async_read_some(
        asio::buffer(link->chunk), [this, link](asio::error_code ec, size_t size) {
          if (ec) return Drop(link);
          link->in.append(link->chunk, size);
          size_t at = 0;
          while (link->in.size() - at >= HubFrame::kHeaderSize) {
            const uint32_t length =
                HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(link->in.data() + at));
            if (length == 0 || length > HubFrame::kMaxBody) return Drop(link);
            if (link->in.size() - at - HubFrame::kHeaderSize < length) break;
            const char* start = link->in.data() + at + HubFrame::kHeaderSize;
            link->body.assign(start, start + length);
            at += HubFrame::kHeaderSize + length;
            if (!Forward(link)) {
              HubFrame frame;
              if (!HubFrame::Decode(link->body.data(), link->body.size(), &frame)) {
                return Drop(link);
              }
              OnFrame(link, frame);
            }
          }
          link->in.erase(0, at);
          ReadHeader(link);
        });
  }

  static uint32_t NumberAt(const std::vector<char>& body, size_t at) {
    const auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(body[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  }

  // A tally batch is passed on as its bytes, only its type changed and its id left out: what a
  // relay that reads nothing of the tallies costs. False for every other frame.
  bool Forward(const Link& link) {
    const std::vector<char>& body = link->body;
    if (body.size() < 13 || static_cast<uint8_t>(body[0]) != HubFrame::kTallyBatch) return false;
    const uint32_t id = NumberAt(body, 1), workstation = NumberAt(body, 9);
    std::string bytes(HubFrame::kHeaderSize + body.size() - 4, '\0');
    const uint32_t length = static_cast<uint32_t>(body.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(length >> (24 - 8 * i));
    bytes[HubFrame::kHeaderSize] = static_cast<char>(HubFrame::kSlotChanged);
    std::copy(body.begin() + 5, body.end(), bytes.begin() + HubFrame::kHeaderSize + 1);
    for (const Link& each : links_) {
      if (each->subscribed && (workstation == 0 || each->workstation == workstation)) {
        Send(each, bytes);
      }
    }
    Reply(link, id, 1);
    return true;
  }

  void Drop(const Link& link) {
    link->open = false;
    if (link == driver_) driver_.reset();
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  }

  void Send(const Link& link, std::string bytes) {
    if (!link->open) return;
    link->out += bytes;
    if (!link->writing) WriteNext(link);
  }

  // Everything queued goes in one write.
  void WriteNext(const Link& link) {
    link->writing = true;
    link->writing_bytes.swap(link->out);
    link->out.clear();
    asio::async_write(link->socket, asio::buffer(link->writing_bytes),
                      [this, link](asio::error_code ec, size_t) {
                        if (ec) return Drop(link);
                        if (link->out.empty()) {
                          link->writing = false;
                        } else {
                          WriteNext(link);
                        }
                      });
  }

  void Reply(const Link& link, uint32_t id, int32_t value) {
    HubFrame reply;
    reply.type = HubFrame::kReply;
    reply.id = id;
    reply.value = value;
    Send(link, Encoded(reply));
  }

  void Publish(unsigned device, unsigned workstation,
               const std::vector<HubMessage::Tally>& tallies) {
    HubFrame proto;
    proto.type = HubFrame::kSlotChanged;
    proto.device = device;
    proto.workstation = workstation;
    Publish(workstation, SplitBatch(proto, tallies));
  }

  void Publish(unsigned workstation, const std::vector<std::string>& frames) {
    for (const Link& link : links_) {
      if (!link->subscribed || (workstation != 0 && link->workstation != workstation)) continue;
      for (const std::string& bytes : frames) Send(link, bytes);
    }
  }

  void ToDriver(const HubFrame& frame) {
    if (driver_) Send(driver_, Encoded(frame));
  }

  void OnFrame(const Link& link, const HubFrame& frame) {
    switch (frame.type) {
      case HubFrame::kHello:
        link->workstation = frame.workstation;
        return Reply(link, 0, 1);
      case HubFrame::kRegisterDevice:
        driver_ = link;
        return Reply(link, frame.id, 0);
      case HubFrame::kSubscribe:
        link->subscribed = true;
        break;
      case HubFrame::kWrite: {
        HubMessage::Tally tally;
        if (answer_) {
          if (CommandTally(frame.text, &tally)) Publish(frame.device, 0, {tally});
          break;
        }
        HubFrame written;
        written.type = HubFrame::kSlotWritten;
        written.device = frame.device;
        written.slot = frame.slot;
        written.workstation = link->workstation;
        written.text = frame.text;
        ToDriver(written);
        break;
      }
      case HubFrame::kPoll: {
        if (answer_) {
          // Encoded once: what is left is moving the bytes.
          std::vector<std::string>& answers =
              answers_[{frame.device, frame.first, frame.last, link->workstation}];
          if (answers.empty()) {
            HubFrame proto;
            proto.type = HubFrame::kSlotChanged;
            proto.device = frame.device;
            proto.workstation = link->workstation;
            answers = SplitBatch(proto, PollAnswers(frame.first, frame.last));
          }
          Publish(link->workstation, answers);
          break;
        }
        HubFrame request;
        request.type = HubFrame::kPollRequest;
        request.device = frame.device;
        request.first = frame.first;
        request.last = frame.last;
        request.workstation = link->workstation;
        request.poll = frame.poll;
        ToDriver(request);
        break;
      }
      case HubFrame::kTallyBatch:
        Publish(frame.device, frame.workstation, frame.section.ToTallies());
        break;
      default:
        break;
    }
    Reply(link, frame.id, 1);
  }

  const bool answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<Link> links_;
  Link driver_;
  std::map<std::array<unsigned, 4>, std::vector<std::string>> answers_;
};

// Reads one frame from a blocking socket; false at the end or on a malformed frame.
inline bool ReadFrame(tcp::socket& socket, std::vector<char>* body, HubFrame* frame) {
  unsigned char header[HubFrame::kHeaderSize];
  asio::error_code ec;
  asio::read(socket, asio::buffer(header), ec);
  const uint32_t length = ec ? 0 : HubFrame::BodyLength(header);
  if (length == 0 || length > HubFrame::kMaxBody) return false;
  body->resize(length);
  asio::read(socket, asio::buffer(*body), ec);
  return !ec && HubFrame::Decode(body->data(), body->size(), frame);
}

// The driver: one thread reads what the relay sends and answers at once; replies are read and
// dropped, never awaited.
inline int RunFloorDriver(const std::string& host, unsigned short port, unsigned device,
                          unsigned workstation) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port), ec);
  if (ec) return 1;
  socket.set_option(tcp::no_delay(true), ec);
  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = workstation;
  HubFrame registration;
  registration.type = HubFrame::kRegisterDevice;
  registration.id = 1;
  registration.device = device;
  asio::write(socket, asio::buffer(Encoded(hello) + Encoded(registration)), ec);
  HubFrame frame;
  uint32_t id = 2;
  std::map<std::array<unsigned, 3>, std::string> answers_;
  std::string out, in;
  size_t at = 0;  // start of the first frame of `in` not yet taken
  char chunk[64 * 1024];
  while (!ec) {
    // The next whole frame from what has arrived, reading more only when there is none.
    if (in.size() - at < HubFrame::kHeaderSize ||
        in.size() - at - HubFrame::kHeaderSize <
            HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(in.data() + at))) {
      in.erase(0, at);
      at = 0;
      const size_t size = socket.read_some(asio::buffer(chunk), ec);
      in.append(chunk, ec ? 0 : size);
      continue;
    }
    const uint32_t length =
        HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(in.data() + at));
    if (length == 0 || length > HubFrame::kMaxBody ||
        !HubFrame::Decode(in.data() + at + HubFrame::kHeaderSize, length, &frame)) {
      break;
    }
    at += HubFrame::kHeaderSize + length;
    HubFrame batch;
    batch.type = HubFrame::kTallyBatch;
    batch.device = device;
    if (frame.type == HubFrame::kSlotWritten) {
      HubMessage::Tally tally;
      if (CommandTally(frame.text, &tally)) {
        batch.id = id++;
        batch.tallies = {tally};
        out += Encoded(batch);
      }
    } else if (frame.type == HubFrame::kPollRequest) {
      // Encoded once, with ids from a range of their own: what is left is moving the bytes.
      std::string& answers = answers_[{frame.first, frame.last, frame.workstation}];
      if (answers.empty()) {
        batch.workstation = frame.workstation;
        batch.id = 0x80000000u;
        for (const std::string& part : SplitBatch(batch, PollAnswers(frame.first, frame.last))) {
          answers += part;
        }
      }
      out += answers;
    } else if (frame.type == HubFrame::kPing) {
      // Answered like a driver's, so the hub never takes this one for silent.
      HubFrame pong;
      pong.type = HubFrame::kPong;
      pong.stamp = frame.stamp;
      out += Encoded(pong);
    }
    // What has arrived is answered in one write; what has not is not waited for.
    if (in.size() - at >= HubFrame::kHeaderSize || socket.available(ec) > 0 || out.empty()) {
      continue;
    }
    asio::write(socket, asio::buffer(out), ec);
    out.clear();
  }
  return 0;
}

// Starts a floor process when the program was started as one ("--floor-relay [--answer]" or
// "--floor-driver HOST PORT DEVICE WORKSTATION"); returns false otherwise. A relay prints
// "floor relay listening on 127.0.0.1:PORT" once it accepts.
inline bool RunFloorProcess(int argc, char** argv, int* status) {
  if (argc >= 2 && std::strcmp(argv[1], "--floor-relay") == 0) {
    FloorRelay relay(argc >= 3 && std::strcmp(argv[2], "--answer") == 0);
    std::printf("floor relay listening on 127.0.0.1:%u\n", relay.Port());
    std::fflush(stdout);
    relay.Run();
    *status = 0;
    return true;
  }
  if (argc >= 6 && std::strcmp(argv[1], "--floor-driver") == 0) {
    *status = RunFloorDriver(argv[2], static_cast<unsigned short>(std::stoul(argv[3])),
                             static_cast<unsigned>(std::stoul(argv[4])),
                             static_cast<unsigned>(std::stoul(argv[5])));
    return true;
  }
  return false;
}

// The benchmark's end of a connection. Every frame the hub sends is handed to `receive` on the
// client's reader thread, stamped when it was decoded; a client made with `read` false never
// reads anything after the hello (a subscriber that does not read).
class RawClient {
 public:
  using Receive = std::function<void(const HubFrame&, Clock::time_point)>;

  RawClient() : socket_(io_) {}
  ~RawClient() { Close(); }

  bool Open(const std::string& hostPort, unsigned workstation, Receive receive, bool read = true) {
    const auto colon = hostPort.rfind(':');
    asio::error_code ec;
    socket_.connect(
        tcp::endpoint(asio::ip::make_address(hostPort.substr(0, colon)),
                      static_cast<unsigned short>(std::stoul(hostPort.substr(colon + 1)))),
        ec);
    if (ec) return false;
    socket_.set_option(tcp::no_delay(true), ec);
    HubFrame hello;
    hello.type = HubFrame::kHello;
    hello.version = HubFrame::kProtocolVersion;
    hello.workstation = workstation;
    asio::write(socket_, asio::buffer(Encoded(hello)), ec);
    // A hub that never answers the hello (at its connection limit, say) fails the open.
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    if (ec || poll(&ready, 1, 5000) != 1) return false;
    std::vector<char> body;
    HubFrame reply;
    if (!ReadFrame(socket_, &body, &reply) || reply.type != HubFrame::kReply || reply.value != 1) {
      return false;
    }
    receive_ = std::move(receive);
    if (read) reader_ = std::thread([this] { Read(); });
    return true;
  }

  void Close() {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    if (reader_.joinable()) reader_.join();
    socket_.close(ignored);
  }

  // Sends `frames` at once, each with a fresh request id; false when the connection failed.
  bool Send(std::vector<HubFrame> frames) {
    std::lock_guard<std::mutex> lock(writing_);
    std::string bytes;
    for (HubFrame& frame : frames) {
      frame.id = nextId_++;
      bytes += Encoded(frame);
    }
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  bool Send(const HubFrame& frame) { return Send(std::vector<HubFrame>{frame}); }

  // Frames read so far; false once the connection ended.
  bool Alive() const { return alive_; }

  static HubFrame Write(unsigned device, unsigned slot, const wxString& text) {
    HubFrame frame;
    frame.type = HubFrame::kWrite;
    frame.device = device;
    frame.slot = slot;
    frame.text = text;
    return frame;
  }
  static HubFrame Subscribe(unsigned device, unsigned first, unsigned last) {
    HubFrame frame;
    frame.type = HubFrame::kSubscribe;
    frame.device = device;
    frame.first = first;
    frame.last = last;
    return frame;
  }
  static HubFrame Poll(unsigned device, unsigned first, unsigned last) {
    HubFrame frame;
    frame.type = HubFrame::kPoll;
    frame.device = device;
    frame.first = first;
    frame.last = last;
    frame.poll = true;
    return frame;
  }

 private:
  void Read() {
    std::vector<char> body;
    HubFrame frame;
    while (ReadFrame(socket_, &body, &frame)) receive_(frame, Clock::now());
    alive_ = false;
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::thread reader_;
  Receive receive_;
  std::mutex writing_;
  uint32_t nextId_ = 1;
  std::atomic<bool> alive_{true};
};

// Starts the floor as children of this benchmark: the relay (answering commands itself when
// `answer`) and, unless it answers, the floor driver of `device` behind it. `address` is the
// relay's.
inline bool StartFloor(bool answer, unsigned device, unsigned workstation,
                       std::unique_ptr<ChildProcess>* relay, std::unique_ptr<ChildProcess>* driver,
                       std::string* address, std::string* error) {
  std::vector<std::string> argv = {SelfProgram(), "--floor-relay"};
  if (answer) argv.push_back("--answer");
  *relay = std::make_unique<ChildProcess>(argv);
  if (!(*relay)->WaitForOutput("floor relay listening on ")) {
    *error = "the floor relay did not start: " + (*relay)->Stderr();
    return false;
  }
  const std::string out = (*relay)->Stdout();
  *address = out.substr(out.find("127.0.0.1:"));
  *address = address->substr(0, address->find('\n'));
  if (!answer) {
    *driver = std::make_unique<ChildProcess>(std::vector<std::string>{
        SelfProgram(), "--floor-driver", "127.0.0.1", address->substr(address->find(':') + 1),
        std::to_string(device), std::to_string(workstation)});
  }
  return true;
}

}  // namespace floor_bench
