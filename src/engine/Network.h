// A radio network: its platforms by position. Owned by the network manager.
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>

class Platform;

class Network {
 public:
  using PlatformMap = std::map<unsigned, std::unique_ptr<Platform>>;

  Network(unsigned id, const wxString& name, bool readOnly);
  ~Network();

  // Takes the platform unless `position` is already used (then it is deleted and false is
  // returned). The platform and its switches take the network's read-only flag.
  bool AddPlatform(unsigned position, std::unique_ptr<Platform> platform);

  unsigned GetId() const { return id_; }
  const wxString& GetName() const { return name_; }
  bool IsReadOnly() const { return readOnly_; }
  const PlatformMap& GetPlatforms() const { return platforms_; }

  // Set at run time by a master workstation; empty when loaded.
  const wxString& GetPin() const { return pin_; }
  void SetPin(const wxString& pin) { pin_ = pin; }

 private:
  unsigned id_;
  wxString name_;
  bool readOnly_;
  wxString pin_;
  PlatformMap platforms_;
};
