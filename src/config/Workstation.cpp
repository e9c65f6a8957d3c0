#include "config/Workstation.h"

#include "config/NumberList.h"

bool Workstation::AddPlatformSources(std::unique_ptr<PlatformSources> sources) {
  const wxString type = sources->GetType();
  return platformSources_.emplace(type, std::move(sources)).second;
}

const PlatformSources* Workstation::FindPlatformSources(const wxString& type) const {
  const auto found = platformSources_.find(type);
  return found == platformSources_.end() ? nullptr : found->second.get();
}

void Workstation::SetNetworks(const wxString& list) {
  networks_.clear();
  NumberList::Parse(list, &networks_);
}

wxString Workstation::GetNetworksText() const { return NumberList::Format(networks_); }
