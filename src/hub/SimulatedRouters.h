// The site's routers as the hub plays them: the routing of each, as the installation file
// powers it up and as switches move it. Plain: the hub's lock guards it.
#pragma once

#include <wx/string.h>

#include <map>
#include <utility>
#include <vector>

#include "services/Installation.h"

class SimulatedRouters {
 public:
  explicit SimulatedRouters(const std::map<wxString, RouterDefinition>& routers);

  // Routes `source` to `destination` on `router`. False for a router the site does not have, or
  // a source or destination outside it.
  bool Switch(const wxString& router, unsigned source, unsigned destination);
  // The present routing of destinations first..last of `router`, as (destination, source) in
  // order. False for a router the site does not have.
  bool Routes(const wxString& router, unsigned first, unsigned last,
              std::vector<std::pair<unsigned, unsigned>>* routes) const;

 private:
  struct Router {
    unsigned sources = 0, destinations = 0;  // valid indexes are 1..these
    std::map<unsigned, unsigned> routing;    // destination -> source
  };
  std::map<wxString, Router> routers_;  // by name
};
