/*
 * Holds each defined router's size and its routing, a map from destination to source, which Switch
 * changes and Routes reads.
 */
#include "hub/SimulatedRouters.h"

SimulatedRouters::SimulatedRouters(const std::map<wxString, RouterDefinition>& routers) {
  for (const auto& [name, router] : routers) {
    routers_[name] = Router{router.sources, router.destinations, router.routing};
  }
}

bool SimulatedRouters::Switch(const wxString& router, unsigned source, unsigned destination) {
  const auto found = routers_.find(router);
  if (found == routers_.end()) return false;
  Router& entry = found->second;
  // Sources and destinations count from 1, so 0 or anything past the router's size is refused.
  if (source < 1 || source > entry.sources || destination < 1 || destination > entry.destinations) {
    return false;
  }
  entry.routing[destination] = source;
  return true;
}

bool SimulatedRouters::Routes(const wxString& router, unsigned first, unsigned last,
                              std::vector<std::pair<unsigned, unsigned>>* routes) const {
  const auto found = routers_.find(router);
  if (found == routers_.end()) return false;
  const auto& routing = found->second.routing;
  for (auto route = routing.lower_bound(first); route != routing.end() && route->first <= last;
       ++route) {
    // Only routed destinations from first to last are appended, and `routes` is not cleared first.
    routes->emplace_back(route->first, route->second);
  }
  return true;
}
