/*
 * Keeps, per view, a hash map from a source's router indexes on the view's levels to the
 * lowest-numbered source having them. The map is filled from the whole list when the view is made
 * and by Add afterwards.
 */
#include "config/SourceIndex.h"

#include <functional>

size_t SourceIndex::KeyHash::operator()(const std::vector<int>& key) const {
  size_t hash = key.size();
  for (int index : key) {
    // Seeded with the length and mixing each index into shifted copies of the running hash, so the
    // order of the indexes counts.
    hash ^= std::hash<int>()(index) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

SourceIndex::ViewId SourceIndex::AddView(const wxString& switchType,
                                         const std::vector<wxString>& levelIds) {
  for (size_t position = 0; position < views_.size(); ++position) {
    if (views_[position].switchType == switchType && views_[position].levelIds == levelIds) {
      return ViewId{generation_, position};
    }
  }
  View view{switchType, levelIds, {}};
  for (const auto& [number, source] : sources_) {
    if (source.GetSwitchType() == switchType) List(&view, number, source);
  }
  views_.push_back(std::move(view));
  return ViewId{generation_, views_.size() - 1};
}

int SourceIndex::FindLowest(const ViewId& view, const std::vector<int>& indexes) const {
  if (!IsCurrent(view) || view.position >= views_.size()) return -1;
  const auto& lowest = views_[view.position].lowest;
  const auto found = lowest.find(indexes);
  return found == lowest.end() ? -1 : found->second.number;
}

void SourceIndex::Add(unsigned number, const Source& source) {
  for (View& view : views_) {
    if (view.switchType == source.GetSwitchType()) List(&view, number, source);
  }
}

void SourceIndex::Clear() {
  views_.clear();
  // Bumping the generation makes every ViewId handed out so far fail IsCurrent, even when a new
  // view later takes its position.
  ++generation_;
}

void SourceIndex::List(View* view, unsigned number, const Source& source) {
  std::vector<int> key;
  key.reserve(view->levelIds.size());
  for (const wxString& levelId : view->levelIds) {
    const int index = source.GetLevelIndex(levelId);
    if (index == -1) return;
    key.push_back(index);
  }
  const Found entry{number, static_cast<int>(source.GetNumber())};
  const auto [at, added] = view->lowest.emplace(std::move(key), entry);
  // When the key is held by a higher list number, as when Add brings a lower one, the lower one
  // replaces it.
  if (!added && number < at->second.order) at->second = entry;
}
