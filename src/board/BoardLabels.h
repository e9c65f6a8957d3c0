// What the status board calls things: the networks, platforms, switches, sources and regions of
// one device, read from the device's configuration file "varnox_NNN.xml". The board only names
// what the driver publishes, so this reads the few attributes it shows and nothing else; the
// driver's own loader stays the judge of what a configuration means.
#pragma once

#include <wx/string.h>

#include <map>
#include <vector>

struct BoardSwitchLabel {
  unsigned number = 0;  // the switch's slot base: it owns slots 10N..10N+9
  wxString id;          // "Main"
};

struct BoardPlatformLabel {
  wxString name;  // "FM"
  std::vector<BoardSwitchLabel> switches;
};

struct BoardNetworkLabel {
  unsigned id = 0;
  wxString name;  // "Radio North"
  std::vector<BoardPlatformLabel> platforms;
};

struct BoardRegionLabel {
  unsigned slot = 0;  // S, 4001..4009
  wxString name;
};

struct BoardDeviceLabels {
  unsigned device = 0;
  // No configuration file: the switches are found as the driver publishes them (in one network
  // and platform without names), the sources named as the hub names them.
  bool fromHub = false;
  std::vector<BoardNetworkLabel> networks;  // in the file's order
  std::map<int, wxString> sources;          // by source number
  std::vector<BoardRegionLabel> regions;
};

// Reads `path` (the configuration of `device`) into `labels`. A switch without a usable slot
// base, a duplicate switch number or a region outside 4001..4009 is left out, as the driver
// leaves it out. False with `error` set when the file is missing or not XML with a root element;
// `labels` is then untouched.
bool LoadBoardLabels(const wxString& path, unsigned device, BoardDeviceLabels* labels,
                     wxString* error);

// Labels for `device` without a configuration file (BoardDeviceLabels::fromHub).
BoardDeviceLabels HubBoardLabels(unsigned device);
