// The link to a hub in another process (the gxp-hub daemon, or an instance whose embedded hub
// listens), over TCP in the frames of HubFrame.
//
// Calls whose result is read (Open, RegisterDevice, SetDriverMode, Read, the name reads, Sync)
// wait for the hub's reply (at most kHubRequestTimeoutMs; a call that times out returns its
// failure value). Every other call is queued in order and written by the network thread without
// waiting: the main thread never waits on a hub that is slow to read, and a hub that leaves
// kHubMaxUnsentBytes unread is given up as lost. GetDriverMode answers from the modes the hub
// last reported, so it costs no round trip, except that a TxRx whose device has another driver
// holds back (reports RxOnly and sends no tallies) while the hub's newest ping is older than
// about 0.8 s: the hub may have replaced it, and only a fresh ping ends the hold.
// A lost connection is delivered once as HubMessage::kDisconnected (its text says why, when this
// side gave the hub up); after Close returns nothing more is delivered. While the peer is behind
// (HubPeer::IsBehind) the link stops reading, so the hub holds back what would flood it.
// Open, Close and the calls are meant for one thread (the main thread). Who services the socket
// is chosen when the link is made (TcpLinkService): a network thread of the link's own, which
// hands messages to the peer on that thread, or the caller's wx event loop, which reads and
// writes the socket on the main thread itself: no hand-off between threads, and what the calls
// queue leaves in one write at Flush (or when the loop next handles its queued calls).
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <memory>

#include "hub/HubLink.h"

constexpr int kHubRequestTimeoutMs = 5000;
constexpr int kHubConnectTimeoutMs = 5000;
// How long Close waits for the hub to take what is still queued.
constexpr int kHubCloseFlushMs = 1000;
// Requests (bytes) the hub may leave unread before the link gives it up.
constexpr size_t kHubMaxUnsentBytes = 8 * 1024 * 1024;

enum class TcpLinkService {
  kOwnThread,  // tools and tests that wait on the link without running an event loop
  kEventLoop,  // the driver: its wx event loop runs whenever the hub's messages are wanted
};

// Connects to the hub at `hostPort` ("host:port"); the link's Open then says hello as its
// workstation. Null with `error` set when the hub cannot be reached. kEventLoop needs an
// application object (wxTheApp); without one the link services itself.
std::unique_ptr<HubLink> CreateTcpLink(const wxString& hostPort, wxString* error,
                                       TcpLinkService service = TcpLinkService::kOwnThread);
