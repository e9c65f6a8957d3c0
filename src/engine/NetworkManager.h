// The network manager: owns the loaded networks (with their platforms and switches) and the
// crash platform, finds switches by number and by router destination, and tells its listeners
// when networks go away.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

class ksRouter;
class Network;
class PlatformSources;
class Switch;
class wxXmlNode;

// What the manager sends to its listeners: the network's name, a slot and a value. (The core
// does not link the GUI library, where wxCommandEvent lives.)
class NetworkEvent : public wxEvent {
 public:
  explicit NetworkEvent(wxEventType type = wxEVT_NULL, const wxString& network = wxString(),
                        int slot = 0, long value = 0)
      : wxEvent(0, type), network_(network), slot_(slot), value_(value) {}

  const wxString& GetString() const { return network_; }
  int GetInt() const { return slot_; }
  long GetExtraLong() const { return value_; }
  wxEvent* Clone() const override { return new NetworkEvent(*this); }

 private:
  wxString network_;
  int slot_;
  long value_;
};

wxDECLARE_EVENT(wxEVT_NETWORK_ROUTING_CHANGED, NetworkEvent);
// Processed in every listener before the networks are deleted: drop every reference to them.
wxDECLARE_EVENT(wxEVT_NETWORK_REMOVE, NetworkEvent);

class NetworkManager {
 public:
  using NetworkMap = std::map<unsigned, std::unique_ptr<Network>>;
  using SwitchMap = std::map<unsigned, Switch*>;
  using DestinationMap = std::map<std::pair<ksRouter*, unsigned>, Switch*>;
  static constexpr unsigned kPlatformSourceCount = 100;

  static NetworkManager* Get();
  // Tests: back to the state of first use (no networks, no crash platform, not enabled).
  static void ResetForTests();

  ~NetworkManager();

  // The device that tallies go to; nothing is published until enabled.
  void Init(unsigned device, bool enabled);
  unsigned GetDevice() const { return device_; }
  bool IsEnabled() const { return enabled_; }

  // Builds every network of the `networks` element; each rejected element is logged and skipped.
  void LoadNetworks(const wxXmlNode& networks);
  // Replaces the crash platform when the element names a platform type; otherwise keeps it.
  void LoadCrashPlatform(const wxXmlNode& crashPlatform);

  // Takes the network unless its id is present (then it is deleted and false is returned), and
  // enters its switches by number and by router destination.
  bool AddNetwork(std::unique_ptr<Network> network);
  // `listener` (not owned) receives the manager's events until the next Clear.
  void AddListener(wxEvtHandler* listener);
  // Tells every listener, forgets them, and deletes every network with its switches. The crash
  // platform, the device and the enabled flag stay.
  void Clear();

  // Claims a switch slot base for the load under way; false when it is already claimed.
  bool ClaimSlotBase(unsigned slotBase) { return slotBases_.insert(slotBase).second; }
  const std::set<unsigned>& GetSlotBases() const { return slotBases_; }

  const NetworkMap& GetNetworks() const { return networks_; }
  Network* FindNetwork(unsigned id) const;
  const SwitchMap& GetSwitches() const { return switches_; }
  Switch* FindSwitch(unsigned number) const;
  // Which switch a router destination belongs to; the first switch entered keeps it.
  const DestinationMap& GetDestinations() const { return destinations_; }
  const std::set<wxEvtHandler*>& GetListeners() const { return listeners_; }

  // May be null.
  const PlatformSources* GetCrashPlatform() const { return crashPlatform_.get(); }
  void SetCrashPlatform(std::unique_ptr<PlatformSources> crashPlatform);

  // Free texts that master workstations set, indexes 0 to 99.
  const std::array<wxString, kPlatformSourceCount>& GetPlatformSources() const {
    return platformSources_;
  }

 private:
  NetworkManager();
  void EnterDestinations(Switch* theSwitch);

  bool enabled_ = false;
  unsigned device_ = 0;
  NetworkMap networks_;
  SwitchMap switches_;            // not owned: the platforms own the switches
  std::set<unsigned> slotBases_;  // claimed in this load, also by rejected elements
  std::unique_ptr<PlatformSources> crashPlatform_;
  std::set<wxEvtHandler*> listeners_;  // not owned
  DestinationMap destinations_;
  // Switches whose current source is undetermined / not yet settled after an acceptance or a
  // crash, with the time (wall-clock milliseconds) it began.
  std::map<Switch*, int64_t> holdoffWatch_;
  std::map<Switch*, int64_t> snatchbackWindow_;
  std::array<wxString, kPlatformSourceCount> platformSources_;
};
