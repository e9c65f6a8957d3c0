// What the closed platform libraries would know about the site: its routers and the names of its
// workstations, read from installation.xml in the configuration folder.
#pragma once

#include <wx/string.h>

#include <map>

struct RouterDefinition {
  // The most sources, and the most destinations, one router may have: each is a package made
  // at start, so a typo must not allocate billions of them.
  static constexpr unsigned kMaxPackages = 65536;

  wxString name;
  unsigned sources = 0;       // valid source indexes are 1..sources
  unsigned destinations = 0;  // valid destination indexes are 1..destinations
  std::map<unsigned, wxString> sourceNames;
  std::map<unsigned, wxString> destinationNames;
  std::map<unsigned, unsigned> routing;  // destination -> source, as powered up
  // How the router is reached: "" (simulated by the hub) or "emberplus" (an Ember+ matrix at
  // host:port, path "1.2.3" or "node/node/matrix"; packages are its targets and sources + 1).
  wxString protocol;
  wxString host;
  unsigned port = 0;
  wxString matrix;
};

struct Installation {
  std::map<wxString, RouterDefinition> routers;  // by upper-case name
  std::map<unsigned, wxString> workstations;

  // Reads `folder`/installation.xml. A missing file gives an empty installation (and true);
  // a file that is not well-formed, or a router with more than RouterDefinition::kMaxPackages
  // sources or destinations, gives false and `error` says why (naming the router, or with the
  // XML parser's report of what is wrong and on which line: nothing else reports it).
  bool Load(const wxString& folder, wxString* error = nullptr);
};
