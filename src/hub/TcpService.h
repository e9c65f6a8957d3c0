// Who services a TCP link's socket: a network thread of the link's own (TcpThreadService), or
// the caller's wx event loop (TcpLoopService). The link (TcpLink.cpp) builds requests, matches
// replies, handles the hub's frames and keeps the hold-back; a service reads the socket into
// the link's buffer, writes what the link queued, and waits for a reply in its own way.
// Only TcpLink.cpp and the two services include this.
#pragma once

#include <asio.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hub/FrameBuffer.h"

// Room made for each read.
constexpr size_t kTcpLinkReadChunk = 64 * 1024;
// How often the hold-back is looked at when nothing arrives to carry it: every time on the
// network thread, and on the event loop when a hold-back is overdue and yet not begun.
constexpr int kHoldBackCheckMs = 100;

// The state of one connection that the link and its service share. Fields under `mutex` unless
// said otherwise.
struct TcpLinkState {
  // Replaced on each Open after a loss, so no handler of an old connection survives. Set and
  // reset by the link while nothing services them.
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::ip::tcp::socket> socket;

  std::mutex mutex;
  std::condition_variable replied;  // a reply came, or the link was lost or closes
  bool losing = false;              // the link's Lost() has begun
  bool lost = false;                // ... and has told the peer
  bool closing = false;
  bool paused = false;      // reading stopped until the peer catches up
  bool replyReady = false;  // the awaited reply has come
  // Outgoing bytes, in order; the service writes them.
  std::string queued;
  size_t unsent = 0;  // queued or being written
  bool flushPosted = false;
  bool writing = false;

  // The servicing thread only. Bytes read and not yet handed on: at most one partial frame after
  // the link has taken the whole ones.
  FrameBuffer in;
};

class TcpService {
 public:
  // What a service calls on its link, on the thread that services the socket.
  class Link {
   public:
    // Hands on every whole frame in TcpLinkState::in; false when the link was lost or reading
    // pauses for the peer (ResumeReading goes on then).
    virtual bool TakeFrames() = 0;
    // The connection failed or the hub closed it.
    virtual void Lost() = 0;
    // Reads again after a pause for the peer, unless the link was lost meanwhile.
    virtual void ResumeReading() = 0;
    // Tells the peer of a hold-back that nothing arrived to carry.
    virtual void RetellNow() = 0;
    // When (steady clock, ms) a hold-back would begin; false while none can. Mutex held.
    virtual bool HoldBackDueLocked(int64_t* when) = 0;

   protected:
    ~Link() = default;
  };

  virtual ~TcpService() = default;

  // Whether the socket is serviced on the caller's thread (its event loop), which then reads
  // the hub and delivers from there.
  virtual bool OnCallersThread() const = 0;
  // Begins servicing the connection the link has just set up afresh.
  virtual void Start() = 0;
  // Stops servicing and closes the socket; nothing of the connection runs after it returns.
  // The link has marked the state closing before.
  virtual void Stop() = 0;
  // Runs `work` later where the socket is serviced.
  virtual void Schedule(std::function<void()> work) = 0;
  // Until when (steady clock, ms) this side has read all the hub sent; mutex held. Reads the
  // clock only where that is the answer (a service that reads as bytes arrive).
  virtual int64_t SeenUntilLocked() const = 0;
  // Waits, mutex held through `lock`, until the awaited reply is ready or the link is lost or
  // closes, at most `timeoutMs`. True unless the time ran out.
  virtual bool AwaitLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) = 0;
  // Writes what is queued; scheduled once for all that is queued before it runs.
  virtual void WriteQueued() = 0;
  // Mutex held, after a request was queued: whether the caller is to write it at once (Flush).
  virtual bool WriteNowLocked() const = 0;
  // Writes what waits now, where the service holds writes back (HubLink::Flush).
  virtual void Flush() = 0;
  // Reading has paused for the peer.
  virtual void Paused() = 0;
  // Reads again after a pause; the link has cleared `paused`.
  virtual void Resumed() = 0;
  // A ping or a mode change moved when a hold-back can begin.
  virtual void HoldBackMoved() = 0;
  // The link was lost: the socket is no longer used.
  virtual void Drop() = 0;
};

// `state` and `link` (not owned) outlive the service.
std::unique_ptr<TcpService> MakeTcpThreadService(TcpLinkState* state, TcpService::Link* link);
std::unique_ptr<TcpService> MakeTcpLoopService(TcpLinkState* state, TcpService::Link* link);
