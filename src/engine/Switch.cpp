/*
 * Keeps one switch's handover state and its routing: levels bind it to router destinations,
 * SwitchTo asks those routers to route a source, and each route-made event from a router updates
 * the per-router reports in levelSources_, from which the current source is recomputed as the
 * lowest source matching every level and handed to the network manager. ChangeState, CancelOffer
 * and CancelRequest move the handover state between the SwitchState values, refusing moves the
 * present state does not allow. A virtual switch, one with a level on destination 0, has no
 * routers and exchanges current and next source instead.
 */
#include "engine/Switch.h"

#include <limits>

#include "base/ksLog.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "services/ksRouter.h"

Switch::Switch(Platform* platform, const wxString& id, const wxString& switchType, unsigned number,
               unsigned holdoff, unsigned snatchback)
    : platform_(platform),
      id_(id),
      switchType_(switchType),
      slot_(number * 10),
      holdoff_(holdoff),
      snatchback_(snatchback) {
  // Route-made events processed by this handler land in OnRouteMade.
  Bind(wxEVT_ROUTER_ROUTEMADE, &Switch::OnRouteMade, this);
}

Switch::~Switch() = default;

bool Switch::AddLevel(const wxString& levelId, unsigned destination, LevelType* type) {
  // A duplicate level id returns false and leaves the switch untouched.
  if (!levels_.emplace(levelId, Level{destination, type}).second) return false;
  if (destination == 0) {
    virtual_ = true;
    currentSource_ = 0;
    return true;
  }
  if (!type) return true;
  // Forgets the source index view, so the next FindMatchingSource builds one that includes this
  // level.
  sourceView_ = SourceIndex::ViewId();
  for (ksRouter* router : type->routers) {
    if (!router) continue;
    // Each router starts at -1, so no source matches until every router of every level has
    // reported.
    levelSources_.emplace(std::make_pair(levelId, router->GetName()), kSourceUndetermined);
    // Every instance polls, so a receive-only one knows the present sources too.
    router->PollRoutings(destination, destination);
  }
  return true;
}

Network* Switch::GetNetwork() const { return platform_ ? platform_->GetNetwork() : nullptr; }

int Switch::GetLevelSource(const wxString& levelId, const wxString& routerName) const {
  const auto found = levelSources_.find(std::make_pair(levelId, routerName));
  return found == levelSources_.end() ? kSourceUndetermined : found->second;
}

// Example: an Offer in Requested gives OfferedAndRequested and a second Offer there is refused; in
// Released only Reset, Accept and Crash succeed.
bool Switch::ChangeState(StateChange kind, int workstation, int source) {
  if (readOnly_) return false;
  switch (kind) {
    case StateChange::Reset:
      // Resetting a Normal switch is a success that changes nothing.
      if (state_ != SwitchState::Normal) {
        state_ = SwitchState::Normal;
        nextSource_ = kSourceNone;
        offeredBy_ = 0;
        requestedBy_ = 0;
        compareText_.clear();
      }
      return true;
    case StateChange::Offer:
      if (state_ == SwitchState::Normal) {
        state_ = SwitchState::Offered;
      } else if (state_ == SwitchState::Requested) {
        state_ = SwitchState::OfferedAndRequested;
      } else {
        return false;
      }
      offeredBy_ = workstation;
      return true;
    case StateChange::Request:
      if (state_ == SwitchState::Normal) {
        state_ = SwitchState::Requested;
      } else if (state_ == SwitchState::Offered) {
        state_ = SwitchState::OfferedAndRequested;
      } else if (state_ == SwitchState::Requested && requestedBy_ == workstation) {
        // A repeated request only replaces the source.
        nextSource_ = source;
        return true;
      } else {
        return false;
      }
      nextSource_ = source;
      requestedBy_ = workstation;
      return true;
    case StateChange::Release:
      if (state_ != SwitchState::OfferedAndRequested) return false;
      state_ = SwitchState::Released;
      return true;
    case StateChange::Accept:
      if (state_ != SwitchState::Released) return false;
      state_ = SwitchState::Accepted;
      return true;
    case StateChange::Snatchback:
      if (state_ != SwitchState::Accepted) return false;
      state_ = SwitchState::SnatchedBack;
      return true;
    case StateChange::Crash:
      // Overrides whatever handover is under way; offered by stays.
      state_ = SwitchState::Accepted;
      nextSource_ = source;
      requestedBy_ = workstation;
      return true;
  }
  return false;
}

bool Switch::CancelOffer(int workstation) {
  if (workstation != offeredBy_) return false;
  if (state_ == SwitchState::Offered) {
    state_ = SwitchState::Normal;
  } else if (state_ == SwitchState::OfferedAndRequested) {
    state_ = SwitchState::Requested;
  } else {
    return false;
  }
  offeredBy_ = 0;
  // The compare text goes with the offer, as it does on a reset.
  compareText_.clear();
  return true;
}

bool Switch::CancelRequest(int workstation) {
  if (workstation != requestedBy_) return false;
  if (state_ == SwitchState::Requested) {
    state_ = SwitchState::Normal;
  } else if (state_ == SwitchState::OfferedAndRequested) {
    state_ = SwitchState::Offered;
  } else {
    return false;
  }
  nextSource_ = kSourceNone;
  requestedBy_ = 0;
  compareText_.clear();
  return true;
}

bool Switch::SwitchTo(int source, bool rememberCurrent) {
  if (readOnly_) return false;
  if (virtual_) {
    // Nothing to switch: the wanted source is already in next source, so exchanging takes it on
    // air and keeps the former one for a snatchback.
    std::swap(currentSource_, nextSource_);
    ReportSourceChanged();
    return true;
  }
  // The source leaving air stays as next source once the routers report the new one.
  if (rememberCurrent) nextSource_ = currentSource_;
  return RouteOnRouters(source);
}

bool Switch::RouteOnRouters(int source) {
  // A negative source fails here without a lookup.
  const Source* found = source < 0 ? nullptr : SourceList::Get()->Find(source);
  if (!found) return false;
  const Network* network = GetNetwork();
  // A platform without a network is refused and logged with the same message as an excluded one.
  if (!network || found->IsNetworkExcluded(network->GetId())) {
    const wxString message = wxString::Format(
        "Switch %d is part of network excluded from source %d", static_cast<int>(Number()), source);
    ksLog::Get()->Log("Switch", message);
    return false;
  }
  // Only the active instance drives the routers; the others follow their reports.
  if (!NetworkManager::Get()->IsTxRx()) return true;
  for (const auto& level : levels_) {
    if (level.second.destination == 0 || !level.second.type) continue;
    // A source without this level asks for index -1, which the router refuses.
    const unsigned index = static_cast<unsigned>(found->GetLevelIndex(level.first));
    for (ksRouter* router : level.second.type->routers) {
      if (router) router->Switch(index, level.second.destination);
    }
  }
  return true;
}

void Switch::OnRouteMade(ksRouterEvent& event) {
  const ksDestinationPackage* destination = event.GetDestinationPackage();
  if (!destination) return;
  const ksSourcePackage* routed = destination->GetSource();
  for (const auto& level : levels_) {
    // Only levels on the event's destination index, and below only the router that made the route,
    // are touched; a level with several routers updates just that router's entry.
    if (level.second.destination != destination->GetIndex() || !level.second.type) continue;
    for (ksRouter* router : level.second.type->routers) {
      if (!router || router != destination->GetRouter()) continue;
      const auto entry = levelSources_.find(std::make_pair(level.first, router->GetName()));
      // Without a routed source the entry keeps its old index, but the current source is still
      // recomputed.
      if (entry != levelSources_.end() && routed) {
        entry->second = static_cast<int>(routed->GetIndex());
      }
      UpdateCurrentSource();
    }
  }
}

void Switch::UpdateCurrentSource() {
  currentSource_ = FindMatchingSource();
  ReportSourceChanged();
}

int Switch::FindMatchingSource() {
  // No source has index -1 on a level, and a source has one index per level: while a level is
  // unreported, or its routers disagree, nothing can match. The entries are ordered by level
  // id, so the routers of a level are neighbours.
  reported_.clear();
  const LevelSourceMap::value_type* previous = nullptr;
  // Example: (A,r1)=3, (A,r2)=3, (B,r1)=8 give reported_ {3, 8}; had (A,r2) said 5, the result is
  // -1.
  for (const auto& entry : levelSources_) {
    if (entry.second == kSourceUndetermined) return kSourceUndetermined;
    if (previous && previous->first.first == entry.first.first) {
      if (previous->second != entry.second) return kSourceUndetermined;
    } else {
      reported_.push_back(entry.second);
    }
    previous = &entry;
  }
  SourceIndex& index = SourceList::Get()->GetIndex();
  // The level ids collected in map order line up with reported_, one per level.
  if (!index.IsCurrent(sourceView_)) {
    std::vector<wxString> levelIds;
    for (const auto& entry : levelSources_) {
      if (levelIds.empty() || levelIds.back() != entry.first.first) {
        levelIds.push_back(entry.first.first);
      }
    }
    sourceView_ = index.AddView(switchType_, levelIds);
  }
  return index.FindLowest(sourceView_, reported_);
}

void Switch::ReportSourceChanged() {
  // The network may be null here; the platform and the switch go along for the manager to publish.
  NetworkManager::Get()->SourceChanged(GetNetwork(), platform_, this);
}
