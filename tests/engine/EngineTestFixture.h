// Shared set-up of the engine tests: a small installation loaded into the model singletons, a
// frozen clock, the routers' route-made events delivered to the network manager as the driver
// does, and recorders for tallies, log lines, route requests and routing-changed events.
//
// The installation (routers MAIN and RESERVE of the example site; every level is on both):
//   network 1 "North": switch 5 (Main: L at destination 5, R at 6), switch 6 (Reserve: L 7,
//     R 8), switch 8 (Main, virtual: both levels at destination 0);
//   network 2 "South", read-only: switch 9 (Main: L 9, R 10).
//   Sources of switch type Stereo: 4 (L1 R2, monitor 101), 5 (L3 R4, monitor 102), 6 (L3 R4
//     again), 7 (L5 R6, excluded from network 1), 8 (L7 only), 9 (L9 R10), 20 (L11 R12);
//     sources 3 and 21 have L3 R4 but another switch type.
//   Workstations: 50 master; 11 brings 4 to Main and Reserve; 12 brings 5 to both; 13 brings
//     5 to Reserve only; 14 has no platform sources.
//   Crash platform: Main -> 20; none for Reserve.
#pragma once

#include <wx/event.h>

#include <utility>
#include <vector>

#include "config/ConfigTestFixture.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"

// Records every routing-changed event it is sent, as (network name, slot, value).
class RoutingRecorder : public wxEvtHandler {
 public:
  struct Change {
    wxString network;
    int slot;
    long value;
    bool operator==(const Change& other) const {
      return network == other.network && slot == other.slot && value == other.value;
    }
  };
  RoutingRecorder();
  std::vector<Change> changes;
};

// Passes route-made events on to the network manager, as the driver's handler does.
class RouteMadeForwarder : public wxEvtHandler {
 public:
  RouteMadeForwarder();
};

class EngineTestFixture : public ConfigTestFixture {
 public:
  // (slot, text) of each tally, in order.
  using Tallies = std::vector<std::pair<unsigned, wxString>>;

 protected:
  static constexpr int64_t kStart = 1700000000000;  // milliseconds
  static constexpr const char* kOtherType = "Mono";

  void SetUp() override;
  void TearDown() override;

  // Loads `text` (a whole configuration file) into the model and forwards the route-made
  // events of every loaded router.
  void Load(const wxString& text);
  static wxString Installation();

  // A router reports `source` routed to `destination`.
  void RouteMade(const wxString& router, unsigned source, unsigned destination);

  // What happened since the last call of each; handles pending events first.
  Tallies TakeTallies();
  std::vector<wxString> TakeLines();
  std::vector<wxString> TakeRouteRequests();  // "SWITCH MAIN 3>5"; polls left out
  std::vector<RoutingRecorder::Change> TakeChanges();

  // Sets a switch's handover fields as another instance would have published them.
  void Mirror(unsigned number, SwitchState state, int offeredBy, int requestedBy, int next);

  NetworkManager* manager_ = NetworkManager::Get();
  RouteMadeForwarder forwarder_;
  RoutingRecorder recorder_;
};
