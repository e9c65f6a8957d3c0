/*
 * Id lookups in the source's maps: a missing level answers -1, an index the loader refuses to
 * store.
 */
#include "config/Source.h"

int Source::GetLevelIndex(const wxString& levelId) const {
  const auto found = levels_.find(levelId);
  return found == levels_.end() ? -1 : found->second.first;
}

int Source::GetMonitorIndex(const wxString& monitorId) const {
  const auto found = monitors_.find(monitorId);
  return found == monitors_.end() ? 0 : found->second;
}
