/*
 * Keeps a workstation's platform sources, one per type, and its network set, which is replaced
 * only by a list that NumberList::Parse accepts.
 */
#include "config/Workstation.h"

#include "config/NumberList.h"

bool Workstation::AddPlatformSources(std::unique_ptr<PlatformSources> sources) {
  // Taken before the move empties `sources`.
  const wxString type = sources->GetType();
  return platformSources_.emplace(type, std::move(sources)).second;
}

const PlatformSources* Workstation::FindPlatformSources(const wxString& type) const {
  const auto found = platformSources_.find(type);
  return found == platformSources_.end() ? nullptr : found->second.get();
}

bool Workstation::SetNetworks(const wxString& list, wxString* refusal) {
  NumberSet networks;
  // Parsed into a local set first, so a refusal leaves networks_ as it was.
  if (!NumberList::Parse(list, &networks, refusal)) return false;
  networks_.swap(networks);
  return true;
}

wxString Workstation::GetNetworksText() const { return NumberList::Format(networks_); }
