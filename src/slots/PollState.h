#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <set>
#include <vector>

// Crash and region state that polls report. The driver refreshes it from the crash scheduler
// and the region monitor before each poll or query is answered.
struct PollState {
  struct Region {
    unsigned slot = 0;  // its configured slot S (4001..4009)
    int alive = 2;      // 2 before its first answer, then 1 or 0
    wxString state;
  };
  bool crashEnabled = false;
  wxDateTime crashTime;  // local time
  std::set<unsigned> crashNetworks;
  bool regionTestMode = false;
  std::vector<Region> regions;
};
