// Something a switch can be put to: a studio or feed, with the router source index that carries
// it on each level of its switch type, its monitor points and the networks it must never reach.
#pragma once

#include <wx/string.h>

#include <map>
#include <set>
#include <utility>

struct LevelType;

class Source {
 public:
  // Level id -> (router source index, level type; not owned).
  using LevelMap = std::map<wxString, std::pair<int, LevelType*>>;

  Source(unsigned number, const wxString& name, const wxString& switchType)
      : number_(number), name_(name), switchType_(switchType) {}

  // The first entry of an id stays; false when the id was already there.
  bool AddLevel(const wxString& levelId, int index, LevelType* type) {
    return levels_.emplace(levelId, std::make_pair(index, type)).second;
  }
  bool AddMonitor(const wxString& monitorId, int index) {
    return monitors_.emplace(monitorId, index).second;
  }
  void ExcludeNetwork(unsigned network) { excluded_.insert(network); }

  // The router source index of that level, -1 when the source has none.
  int GetLevelIndex(const wxString& levelId) const;
  // The index of that monitor point, 0 when the source has none.
  int GetMonitorIndex(const wxString& monitorId) const;
  bool IsNetworkExcluded(unsigned network) const { return excluded_.count(network) > 0; }

  unsigned GetNumber() const { return number_; }
  const wxString& GetName() const { return name_; }
  const wxString& GetSwitchType() const { return switchType_; }
  const LevelMap& GetLevels() const { return levels_; }
  const std::map<wxString, int>& GetMonitors() const { return monitors_; }
  const std::set<unsigned>& GetExcludedNetworks() const { return excluded_; }

 private:
  unsigned number_;
  wxString name_;
  wxString switchType_;
  LevelMap levels_;
  std::map<wxString, int> monitors_;
  std::set<unsigned> excluded_;
};
