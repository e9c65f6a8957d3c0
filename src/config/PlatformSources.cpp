/*
 * Accepts a source for a switch only when the source is configured, the platform type is
 * registered and has that switch id, and the switch types match exactly.
 */
#include "config/PlatformSources.h"

#include "config/SourceList.h"
#include "config/TypeRegistry.h"

bool PlatformSources::AddSource(const wxString& switchId, unsigned source) {
  const Source* found = SourceList::Get()->Find(source);
  if (!found) return false;
  const PlatformType* platformType = TypeRegistry::Get()->FindPlatformType(type_);
  if (!platformType) return false;
  const auto switchType = platformType->switches.find(switchId);
  if (switchType == platformType->switches.end()) return false;
  if (switchType->second != found->GetSwitchType()) return false;
  return sources_.emplace(switchId, source).second;
}
