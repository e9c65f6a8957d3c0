// The link to a hub in another process (the gxp-hub daemon, or an instance whose embedded hub
// listens), over TCP in the frames of HubFrame.
//
// Calls that return a result wait for the hub's reply (at most kHubRequestTimeoutMs; a call that
// times out returns its failure value). GetDriverMode answers from the modes the hub last
// reported, so it costs no round trip. A lost connection is delivered once as
// HubMessage::kDisconnected; after Close returns nothing more is delivered. Open, Close and the
// calls are meant for one thread (the main thread); messages reach the peer on the link's
// network thread.
#pragma once

#include <wx/string.h>

#include <memory>

#include "hub/HubLink.h"

constexpr int kHubRequestTimeoutMs = 5000;
constexpr int kHubConnectTimeoutMs = 5000;

// Connects to the hub at `hostPort` ("host:port"); the link's Open then says hello as its
// workstation. Null with `error` set when the hub cannot be reached.
std::unique_ptr<HubLink> CreateTcpLink(const wxString& hostPort, wxString* error);
