// One client of the TCP server (a panel, or a driver of another instance): its socket, its
// hello, its requests run on the hub through the request table (HubRequests.h), and the hub's
// messages queued for it. Socket work runs on the server's network thread; the hub may deliver
// from any thread.
#pragma once

#include <wx/string.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub/FrameBuffer.h"
#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/TcpServer.h"

// "host:port", or "[host]:port" for IPv6.
wxString DescribeEndpoint(const asio::ip::tcp::endpoint& endpoint);

class HubConnection : public HubPeer, public std::enable_shared_from_this<HubConnection> {
 public:
  // What a connection needs of the server that accepted it.
  class Server {
   public:
    virtual asio::io_context& Io() = 0;
    virtual HubCore& Hub() = 0;
    // Set before the server starts.
    virtual const TcpServer::Limits& GetLimits() const = 0;
    // Bytes queued or being sent, all connections together; any thread.
    virtual std::atomic<size_t>& TotalUnsent() = 0;
    // Network thread.
    virtual void Log(const wxString& line) = 0;
    // Network thread: forgets the connection, which has closed.
    virtual void Remove(HubConnection* connection) = 0;

   protected:
    ~Server() = default;
  };

  // `server` (not owned) outlives the connection's work. `proven`: the kernel lists the client
  // as the station's driver user.
  HubConnection(Server* server, asio::ip::tcp::socket socket, bool proven);

  // Network thread: whether the client has said hello, since when it is connected, whether it
  // runs as the driver user, and when it last sent a frame.
  bool Greeted() const { return peer_ != 0; }
  std::chrono::steady_clock::time_point Accepted() const { return accepted_; }
  bool Proven() const { return proven_; }
  std::chrono::steady_clock::time_point LastHeard() const { return heard_; }

  // Network thread: starts the wait for the hello and the reading.
  void Start();
  // Network thread: leaves the hub and closes the socket; a non-empty `reason` is logged.
  void Close(const wxString& reason);

  // HubPeer. Called with the hub's lock held: encode, queue and return.
  void Deliver(const HubMessage& message) override;
  // Behind: a driver that has not taken kDriverBehindBytes of what it was sent.
  bool IsBehind() const override;
  void WhenCaughtUp(std::function<void()> resume) override;
  // A batch in wire form is written on as it came.
  bool TakesTallySections() const override { return true; }

  // Unsent bytes past which a driver's connection is behind: the hub then stops reading from
  // the connections that write to or poll its device until it has taken what it was sent.
  static constexpr size_t kDriverBehindBytes = 64 * 1024;

 private:
  // Hands every whole frame read so far to Handle (until the connection is held or closed),
  // then reads what has arrived in one go: a burst costs a read per buffer, not two per frame.
  void ReadFrames();
  // Reads again after a hold for a driver that was behind.
  void Resume();
  // Hands the callers held for this connection their turn again.
  void ReleaseWaiting();
  // False when the connection was closed.
  bool Handle(const char* body, size_t size);
  // The hello, which must come first; false when the connection was closed.
  bool Greet(const HubFrame& hello, HubFrame* reply);
  // A driver is never cut off as a slow reader: the hub holds back what floods it instead.
  void BecomeDriver();
  // Any thread.
  void Queue(std::string bytes);
  // Network thread: sends everything queued so far in one write.
  void Flush();

  Server* const server_;
  asio::ip::tcp::socket socket_;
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
