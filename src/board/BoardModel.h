// The status board's picture of the station: for each watched device its instances, switches,
// crash and regions, built from the tallies a watch-only panel receives, plus the board's own
// connection to the hub. It knows nothing of sockets or HTTP: the board program feeds it the
// hub's messages and renders it (BoardJson, BoardMetrics). Not thread-safe; the owner serialises
// every call.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <vector>

#include "board/BoardLabels.h"

// One switch as its tallies last said. Before the first tally a field holds the value the driver
// gives a new switch.
struct BoardSwitch {
  int current = -1;  // source on air; -1 not known, -2 none
  int next = -2;
  int state = 0;  // the switch state number (0 Normal .. 6 snatched back)
  int offeredBy = 0;
  int requestedBy = 0;
  bool seen = false;  // a tally or a read value arrived for one of its slots
};

struct BoardRegion {
  wxString state;  // the state text the region reported, echoed by the driver
  wxString alive;  // "1" responding, "0" not responding, "" not known yet
};

// A router the driver uses, as its status slot says.
struct BoardRouter {
  wxString name;
  bool connected = false;
};

struct BoardDevice {
  BoardDeviceLabels labels;
  // From the internal device's slot N: "101T,102R" and what it says.
  wxString instances;
  bool instancesKnown = false;
  unsigned txrx = 0;  // workstation of the TxRx instance, 0 none
  unsigned standbys = 0;
  unsigned broken = 0;
  std::map<unsigned, BoardSwitch> switches;  // by switch number, one per labelled switch
  bool crashEnabled = false;
  wxString crashTime;                       // local "%Y-%m-%d %H:%M" when armed, else empty
  std::map<unsigned, BoardRegion> regions;  // by the region's slot S
  // Commands the TxRx refused, as the driver counts them; -1 until the driver has said.
  long long refused = -1;
  std::map<unsigned, BoardRouter> routers;  // by status slot, as the driver publishes them
};

class BoardModel {
 public:
  // The device that carries the instance states of every device (slot N for device N).
  static constexpr unsigned kInternalDevice = 1000;

  explicit BoardModel(std::vector<BoardDeviceLabels> devices);

  // Applies one slot value of `device` (a watched device, or the internal device). Returns true
  // when something the board shows changed. `tally` counts it as a tally received (a value read
  // at start-up is not one).
  bool Apply(unsigned device, unsigned slot, const wxString& text, bool tally = true);
  // Names from the hub (a device without a configuration file): its sources by number. Returns
  // true when something the board shows changed.
  bool SetSourceNames(unsigned device, const std::map<int, wxString>& names);
  // The site's workstation names by number, for who offered and who requested.
  bool SetWorkstationNames(const std::map<unsigned, wxString>& names);
  // The workstation's name, "" when not known.
  wxString WorkstationName(unsigned workstation) const;

  // The board's own link: connected, or lost with `reason` ("connection refused").
  // Returns true when it changed.
  bool SetConnection(bool connected, const wxString& reason);

  // The slots of `device` the board shows (crash, switches, regions, the driver's status), for
  // the first read.
  std::vector<unsigned> ShownSlots(unsigned device) const;

  // Whether the station looks healthy: the board is connected and every device has a TxRx
  // instance. When not, `reason` says why in one line.
  bool Healthy(wxString* reason) const;

  const std::map<unsigned, BoardDevice>& Devices() const { return devices_; }
  bool Connected() const { return connected_; }
  const wxString& ConnectionReason() const { return reason_; }
  uint64_t TalliesReceived() const { return tallies_; }
  // Goes up by one with every change the board shows; a page that saw version V is current
  // while the version is V.
  uint64_t Version() const { return version_; }

  // The name of a switch state as the window's legend says it ("Offered & Requested").
  static wxString StateName(int state);
  // The label of a source number: its configured name, "none" (-2), "unknown" (-1) or the number.
  static wxString SourceName(const BoardDevice& device, int source);

 private:
  bool ApplyInstances(BoardDevice* device, const wxString& text);
  bool ApplyRouter(BoardDevice* device, unsigned slot, const wxString& text);
  // A device named from the hub shows a switch from its first published slot on.
  BoardSwitch* FindOrAddSwitch(BoardDevice* device, unsigned number, const wxString& text);

  std::map<unsigned, BoardDevice> devices_;
  std::map<unsigned, wxString> workstations_;
  bool connected_ = false;
  wxString reason_ = "not connected yet";
  uint64_t tallies_ = 0;
  uint64_t version_ = 0;
};
