// One switch of a platform: one network output, bound to a router destination per level of its
// switch type. Built while the configuration loads. It holds its handover state, changed only
// through ChangeState, CancelOffer and CancelRequest (and the mirroring setters the network
// manager uses), routes a source onto all its destinations and works out from the routers'
// reports which source it carries. It neither logs state changes nor publishes them: the network
// manager does both.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <map>
#include <utility>
#include <vector>

#include "config/SourceIndex.h"

struct LevelType;
class Network;
class Platform;
class ksRouterEvent;

// Published as its number.
enum class SwitchState {
  Normal = 0,
  Offered = 1,
  Requested = 2,
  OfferedAndRequested = 3,
  Released = 4,
  Accepted = 5,
  SnatchedBack = 6,
};

// The kind of change asked of Switch::ChangeState. 3 and values above 7 are always refused.
enum class StateChange {
  Reset = 0,
  Offer = 1,
  Request = 2,
  Release = 4,
  Accept = 5,
  Snatchback = 6,
  Crash = 7,
};

// Source numbers with a meaning of their own.
constexpr int kSourceUndetermined = -1;
constexpr int kSourceNone = -2;

class Switch : public wxEvtHandler {
 public:
  struct Level {
    unsigned destination;  // the same index on every router of the level type; 0: virtual
    LevelType* type;       // not owned
  };
  using LevelMap = std::map<wxString, Level>;
  // (level id, router name) -> the source index that router last reported, -1 until it has.
  using LevelSourceMap = std::map<std::pair<wxString, wxString>, int>;

  // `platform` is not owned. The switch owns slots 10 * number to 10 * number + 9.
  // `holdoff` and `snatchback` are milliseconds.
  Switch(Platform* platform, const wxString& id, const wxString& switchType, unsigned number,
         unsigned holdoff, unsigned snatchback);
  ~Switch() override;

  // Binds the level to its level type's routers and asks each for its present routing. False
  // when the level id is already bound. Destination 0 makes the switch virtual (current source
  // 0, switched by the system itself).
  bool AddLevel(const wxString& levelId, unsigned destination, LevelType* type);

  // The state primitive. True when the change was made; a refusal changes nothing. A read-only
  // switch refuses every kind. `source` is used by Request and Crash only.
  bool ChangeState(StateChange kind, int workstation, int source = kSourceNone);
  // Take back an offer / a request of `workstation`; they ignore the read-only flag.
  bool CancelOffer(int workstation);
  bool CancelRequest(int workstation);

  // Puts `source` on air: on a virtual switch by exchanging current and next source (the
  // source argument is then unused), otherwise by asking every router of every level to switch
  // (only on the active instance). With `rememberCurrent` the current source first becomes the
  // next source. False for a read-only switch, a source the source list lacks, and a source
  // excluded from the switch's network (logged). The current source changes only when the
  // routers report back.
  bool SwitchTo(int source, bool rememberCurrent);
  // A route was made on one of the switch's destinations.
  void OnRouteMade(ksRouterEvent& event);
  // Sets the current source to the lowest-numbered source of the switch's type whose index on
  // every reported (level, router) pair matches, -1 when none does, and reports it to the
  // network manager.
  void UpdateCurrentSource();

  Platform* GetPlatform() const { return platform_; }
  // The platform's network; null without one.
  Network* GetNetwork() const;
  const wxString& GetId() const { return id_; }
  const wxString& GetSwitchType() const { return switchType_; }
  unsigned GetSlot() const { return slot_; }
  unsigned Number() const { return slot_ / 10; }
  unsigned GetHoldoff() const { return holdoff_; }
  unsigned GetSnatchback() const { return snatchback_; }
  const LevelMap& GetLevels() const { return levels_; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool IsVirtual() const { return virtual_; }

  const LevelSourceMap& GetLevelSources() const { return levelSources_; }
  // The reported source index of that pair, or -1 when there is no such pair.
  int GetLevelSource(const wxString& levelId, const wxString& routerName) const;

  int GetCurrentSource() const { return currentSource_; }
  int GetNextSource() const { return nextSource_; }
  SwitchState GetState() const { return state_; }
  int GetOfferedBy() const { return offeredBy_; }
  int GetRequestedBy() const { return requestedBy_; }
  int GetSustainingSource() const { return sustainingSource_; }
  const wxString& GetCompareText() const { return compareText_; }

  // Take over values another instance published or the state file kept; no check of state or
  // read-only flag. The network manager's setters are the way in.
  void SetNextSource(int source) { nextSource_ = source; }
  // Only a switch without routers: routers report the others' sources.
  void SetCurrentSource(int source) {
    if (virtual_) currentSource_ = source;
  }
  void SetState(SwitchState state) { state_ = state; }
  void SetOfferedBy(int workstation) { offeredBy_ = workstation; }
  void SetRequestedBy(int workstation) { requestedBy_ = workstation; }
  void SetSustainingSource(int source) { sustainingSource_ = source; }
  void SetCompareText(const wxString& text) { compareText_ = text; }

 private:
  bool RouteOnRouters(int source);
  // The lowest-numbered source of the switch's type that matches every level source, or -1.
  int FindMatchingSource();
  void ReportSourceChanged();

  // Configured.
  Platform* platform_;
  wxString id_;
  wxString switchType_;
  unsigned slot_;
  unsigned holdoff_;
  unsigned snatchback_;
  LevelMap levels_;
  bool readOnly_ = true;
  bool virtual_ = false;

  // Run time.
  LevelSourceMap levelSources_;
  // The source list's view of the switch's type on the levels in levelSources_; made again
  // after the list was emptied or a level added.
  SourceIndex::ViewId sourceView_;
  std::vector<int> reported_;  // one index per level of the view, refilled on every report
  int currentSource_ = kSourceUndetermined;
  int nextSource_ = kSourceNone;
  SwitchState state_ = SwitchState::Normal;
  int offeredBy_ = 0;
  int requestedBy_ = 0;
  int sustainingSource_ = kSourceNone;
  wxString compareText_;
};
