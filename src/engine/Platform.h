// One platform of a network: a set of switches of the kinds its platform type names.
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>

class Network;
class Switch;

class Platform {
 public:
  using SwitchMap = std::map<wxString, std::unique_ptr<Switch>>;

  // `network` is the network being built; not owned. Read-only until added to the network.
  Platform(Network* network, const wxString& name, const wxString& type, unsigned position);
  ~Platform();

  // Takes the switch unless `id` is already used here (then it is deleted and false is
  // returned). The switch takes the platform's read-only flag.
  bool AddSwitch(const wxString& id, std::unique_ptr<Switch> theSwitch);
  // Sets the flag of the platform and of each of its switches.
  void SetReadOnly(bool readOnly);

  Network* GetNetwork() const { return network_; }
  const wxString& GetName() const { return name_; }
  // The platform type's name.
  const wxString& GetType() const { return type_; }
  unsigned GetPosition() const { return position_; }
  bool IsReadOnly() const { return readOnly_; }
  const SwitchMap& GetSwitches() const { return switches_; }

 private:
  Network* network_;
  wxString name_;
  wxString type_;
  unsigned position_;
  bool readOnly_ = true;
  SwitchMap switches_;
};
