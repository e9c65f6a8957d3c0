// A configured workstation: the networks it may control and, per platform type, the source it
// brings to each switch.
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>

#include "config/NumberList.h"
#include "config/PlatformSources.h"

class Workstation {
 public:
  using PlatformSourcesMap = std::map<wxString, std::unique_ptr<PlatformSources>>;

  explicit Workstation(unsigned number) : number_(number) {}

  // Takes the entry under its platform type unless that type already has one (then the new one
  // is deleted and false is returned).
  bool AddPlatformSources(std::unique_ptr<PlatformSources> sources);
  // The entry of exactly that platform type name, or null.
  const PlatformSources* FindPlatformSources(const wxString& type) const;

  bool CanControlNetwork(unsigned network) const { return networks_.Contains(network); }
  // Replaces the networks with those of a number list; false, and the networks stay, when
  // NumberList::Parse refuses the list (`refusal`, when given, says why).
  bool SetNetworks(const wxString& list, wxString* refusal = nullptr);
  // The networks as a number list.
  wxString GetNetworksText() const;

  unsigned GetNumber() const { return number_; }
  const PlatformSourcesMap& GetPlatformSources() const { return platformSources_; }
  const NumberSet& GetNetworks() const { return networks_; }

 private:
  unsigned number_;
  PlatformSourcesMap platformSources_;
  NumberSet networks_;
};
