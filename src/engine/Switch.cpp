#include "engine/Switch.h"

#include "config/TypeRegistry.h"
#include "services/ksRouter.h"

Switch::Switch(Platform* platform, const wxString& id, const wxString& switchType, unsigned number,
               unsigned holdoff, unsigned snatchback)
    : platform_(platform),
      id_(id),
      switchType_(switchType),
      slot_(number * 10),
      holdoff_(holdoff),
      snatchback_(snatchback) {}

Switch::~Switch() = default;

bool Switch::AddLevel(const wxString& levelId, unsigned destination, LevelType* type) {
  if (!levels_.emplace(levelId, Level{destination, type}).second) return false;
  if (destination == 0) {
    virtual_ = true;
    currentSource_ = 0;
    return true;
  }
  if (!type) return true;
  for (ksRouter* router : type->routers) {
    if (!router) continue;
    levelSources_.emplace(std::make_pair(levelId, router->GetName()), kSourceUndetermined);
    // Every instance polls, so a receive-only one knows the present sources too.
    router->PollRoutings(destination, destination);
  }
  return true;
}

int Switch::GetLevelSource(const wxString& levelId, const wxString& routerName) const {
  const auto found = levelSources_.find(std::make_pair(levelId, routerName));
  return found == levelSources_.end() ? kSourceUndetermined : found->second;
}
