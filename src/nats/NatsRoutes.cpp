/*
 * Keeps this client's copy of each simulated router's routing and reports it to the peer. Switch
 * checks a request against the installation's router definitions and hands the driver side a route
 * event plus a bucket write of the destination's source; Handle applies route events heard on the
 * route subject to routing_ and delivers them. Poll only queues a request under the connection's
 * lock; the worker takes the queue with TakePolls and calls Answer for each poll, which reads the
 * bucket once per destination and then delivers what routing_ holds for the range.
 */
#include "nats/NatsRoutes.h"

#include <algorithm>
#include <string>

#include "nats/NatsStore.h"
#include "nats/NatsWire.h"

NatsRoutes::NatsRoutes(NatsConnection& connection, NatsDriverSide& drivers)
    : connection_(connection), drivers_(drivers) {
  // Starts from the installation's routing; bucket values and route events later overwrite single
  // destinations.
  for (const auto& [name, router] : connection_.Options().installation.routers) {
    routing_[name] = router.routing;
  }
}

natsStatus NatsRoutes::Open() {
  return connection_.Subscribe(nats_wire::kRouteSubject, &subscription_);
}

void NatsRoutes::Switch(const wxString& router, unsigned source, unsigned destination) {
  const auto& routers = connection_.Options().installation.routers;
  // Names are looked up upper-cased, so 'a' and 'A' are the same router, and the frame and key
  // carry the upper-cased name.
  const auto definition = routers.find(router.Upper());
  // Sources and destinations are 1-based: on a router with 16 destinations, 0 and 17 are refused.
  if (definition == routers.end() || source < 1 || source > definition->second.sources ||
      destination < 1 || destination > definition->second.destinations) {
    connection_.Log(
        wxString::Format("Route %u to %u on router '%s' refused: no such source or destination",
                         source, destination, router));
    return;
  }
  HubFrame frame;
  frame.type = HubFrame::kRouteMade;
  frame.router = definition->first;
  frame.source = source;
  frame.destination = destination;
  std::string body;
  if (!nats_wire::EncodeBody(frame, &body)) return;
  NatsDriverSide::Output output;
  output.subject = nats_wire::kRouteSubject;
  output.data = body;
  // One bucket value per router and destination, holding the source as decimal text that Answer
  // parses back.
  output.key = nats_wire::RouteKey(definition->first, destination);
  output.value = std::to_string(source);
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  if (!drivers_.SendAsAnyTxRx(std::move(output))) {
    connection_.Log(
        wxString::Format("Route %u to %u on router '%s' refused: this instance is not TxRx", source,
                         destination, router));
  }
}

void NatsRoutes::Poll(const wxString& router, unsigned first, unsigned last) {
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  polls_.push_back(RoutePoll{router.Upper(), first, last});
  connection_.Wake().notify_all();
}

std::deque<NatsRoutes::RoutePoll> NatsRoutes::TakePolls() {
  std::deque<RoutePoll> polls;
  // Swapping takes the whole queue in one step and leaves polls_ empty, so a poll queued later
  // waits for the next turn.
  polls.swap(polls_);
  return polls;
}

void NatsRoutes::Answer(const RoutePoll& poll) {
  const auto& routers = connection_.Options().installation.routers;
  const auto definition = routers.find(poll.router);
  if (definition == routers.end()) return;
  // With 32 destinations, a poll of 0 to 100 covers 1 to 32; a first above last covers nothing.
  const unsigned first = std::max(1u, poll.first);
  const unsigned last = std::min(poll.last, definition->second.destinations);
  // What the bucket holds comes first; destinations read once are kept up by the route events.
  for (unsigned destination = first; destination <= last; ++destination) {
    {
      // The lock is released around the bucket read, so nothing else waits on a network request.
      std::lock_guard<std::mutex> lock(connection_.Mutex());
      if (connection_.Closing()) return;
      if (read_[poll.router].count(destination)) continue;
    }
    std::string value;
    const natsStatus status = NatsStore::GetKey(
        connection_.JetStream(), nats_wire::RouteKey(poll.router, destination), &value, nullptr);
    unsigned long source = 0;
    // The value counts only if it parses as a number within the router's sources; '0' or a source
    // past the count is ignored.
    const bool found = status == NATS_OK &&
                       wxString::FromUTF8(value.data(), value.size()).ToULong(&source) &&
                       source >= 1 && source <= definition->second.sources;
    std::lock_guard<std::mutex> lock(connection_.Mutex());
    // Only a clear answer, a value or NATS_NOT_FOUND, marks the destination read; after a timeout
    // it is read again on the next poll.
    if (status == NATS_OK || status == NATS_NOT_FOUND) read_[poll.router].insert(destination);
    if (found) routing_[poll.router][destination] = static_cast<unsigned>(source);
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  const auto& routes = routing_[poll.router];
  // Destinations with no known source produce no message.
  for (auto route = routes.lower_bound(first); route != routes.end() && route->first <= last;
       ++route) {
    HubMessage message;
    message.kind = HubMessage::kRouteMade;
    message.router = poll.router;
    message.destination = route->first;
    message.source = route->second;
    connection_.Deliver(message);
  }
}

void NatsRoutes::Handle(const char* data, int size) {
  HubFrame frame;
  wxString error;
  if (!HubFrame::Decode(data, size, &frame, &error) || frame.type != HubFrame::kRouteMade) {
    connection_.Log(wxString::Format("Refused a route event: %s", error));
    return;
  }
  const auto& routers = connection_.Options().installation.routers;
  const auto definition = routers.find(frame.router);
  // Here the router name must match exactly, since it is not upper-cased, and a bad event is
  // dropped without a log line.
  if (definition == routers.end() || frame.source < 1 ||
      frame.source > definition->second.sources || frame.destination < 1 ||
      frame.destination > definition->second.destinations) {
    return;
  }
  std::lock_guard<std::mutex> lock(connection_.Mutex());
  routing_[frame.router][frame.destination] = frame.source;
  HubMessage message;
  message.kind = HubMessage::kRouteMade;
  message.router = frame.router;
  message.source = frame.source;
  message.destination = frame.destination;
  connection_.Deliver(message);
}

void NatsRoutes::Close() {
  natsSubscription_Destroy(subscription_);
  subscription_ = nullptr;
}
