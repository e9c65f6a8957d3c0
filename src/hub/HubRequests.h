// What each request a TCP client may send after its hello does to the hub: a table from the
// request's frame type to its handler, which runs it on the hub and fills the reply. The hello
// and the pong are the connection's own business and have no handler.
#pragma once

#include "hub/HubCore.h"
#include "hub/HubFrame.h"

// A request being run: on `hub`, for the connection's `peer`, the request's frame `f`, and the
// reply to fill (its value, text or tallies). A handler may take the request's tallies.
struct HubCall {
  HubCore& hub;
  HubCore::PeerId peer;
  HubFrame& f;
  HubFrame* reply;
};
using HubRequestHandler = void (*)(const HubCall& c);

// The handler of requests of `type`; null for a frame a client must not send after its hello.
HubRequestHandler FindHubRequestHandler(HubFrame::Type type);
