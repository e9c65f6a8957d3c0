// For one platform type, the source to put on each of its switches, by switch id. The crash
// platform is one; every workstation has one per platform type.
#pragma once

#include <wx/string.h>

#include <map>

class PlatformSources {
 public:
  using SourceMap = std::map<wxString, unsigned>;

  explicit PlatformSources(const wxString& type) : type_(type) {}

  // Adds switch id -> source when the source exists, the platform type has that switch id, the
  // switch type given for it is exactly the source's, and the id has no source yet.
  bool AddSource(const wxString& switchId, unsigned source);
  // The entry of exactly that switch id, or end().
  SourceMap::const_iterator FindSource(const wxString& switchId) const {
    return sources_.find(switchId);
  }

  const wxString& GetType() const { return type_; }
  const SourceMap& GetSources() const { return sources_; }

 private:
  wxString type_;
  SourceMap sources_;
};
