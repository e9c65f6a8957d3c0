// The network manager: owns the loaded networks (with their platforms and switches) and the
// crash platform, applies mirrored slot values, watches switches whose source is undetermined,
// and passes the routers' reports on to the switches. The handover commands are HandoverRules',
// publishing (tallies and events to its listeners) is the SlotPublisher's, the slot texts are
// SlotTexts'; the manager keeps the one entry point the rest of the driver calls.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "engine/HandoverRules.h"
#include "engine/SlotPublisher.h"

class ksRouter;
class ksRouterEvent;
class Network;
class Platform;
class PlatformSources;
class Switch;
class wxXmlNode;

class NetworkManager {
 public:
  using NetworkMap = std::map<unsigned, std::unique_ptr<Network>>;
  using SwitchMap = std::map<unsigned, Switch*>;
  using DestinationMap = std::map<std::pair<ksRouter*, unsigned>, Switch*>;
  // Switch -> wall-clock milliseconds at which it entered.
  using SwitchTimeMap = HandoverRules::SwitchTimeMap;
  static constexpr unsigned kPlatformSourceCount = 100;
  // Where the comparison requests, the platform sources and the network PINs are published.

  static NetworkManager* Get();
  // Tests: back to the state of first use (no networks, no crash platform, not enabled).
  static void ResetForTests();

  ~NetworkManager();

  // The device that tallies go to; nothing is published until enabled.
  void Init(unsigned device, bool enabled) { publisher_.Init(device, enabled); }
  unsigned GetDevice() const { return publisher_.GetDevice(); }
  bool IsEnabled() const { return publisher_.IsEnabled(); }
  // Whether this instance is the active one for the device: only it drives the routers.
  bool IsTxRx() const;

  // Takes the network unless its id is present (then it is deleted and false is returned), and
  // enters its switches by number and by router destination.
  bool AddNetwork(std::unique_ptr<Network> network);
  // `listener` (not owned) receives the manager's events until the next Clear.
  void AddListener(wxEvtHandler* listener) { publisher_.AddListener(listener); }
  void RemoveListener(wxEvtHandler* listener) { publisher_.RemoveListener(listener); }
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
  // The id of the network of the switch numbered the absolute value of `number`; 0 when there
  // is no such switch.
  unsigned GetNetworkIdOfSwitch(int number) const;
  // Which switch a router destination belongs to; the first switch entered keeps it.
  const DestinationMap& GetDestinations() const { return destinations_; }
  const std::set<wxEvtHandler*>& GetListeners() const { return publisher_.GetListeners(); }
  // Switches whose current source is undetermined, since when.
  const SwitchTimeMap& GetHoldoffWatch() const { return holdoffWatch_; }
  // Switches accepted or crashed and not yet settled, since when.
  const SwitchTimeMap& GetSnatchbackWindow() const { return handover_.GetSnatchbackWindow(); }
  // True while any switch is offered or requested by someone.
  bool IsHandoverPending() const;

  // May be null.
  const PlatformSources* GetCrashPlatform() const { return crashPlatform_.get(); }
  void SetCrashPlatform(std::unique_ptr<PlatformSources> crashPlatform);

  // Free texts that master workstations set, indexes 0 to 99.
  const std::array<wxString, kPlatformSourceCount>& GetPlatformSources() const {
    return platformSources_;
  }

  // Publishing. A tally goes to every workstation, only while enabled and only for slots 1 to
  // 4096; anything else is dropped.
  void SendTally(unsigned slot, const wxString& text) { publisher_.SendTally(slot, text); }
  // The text of any slot of the device, as polls, the grid and the state file see it.
  wxString GetSlotValue(unsigned slot) const;

  // Values published by the active instance or kept in the state file. None checks the state
  // or the read-only flag, none publishes; each notifies the listeners. False when there is no
  // such switch, or for a state outside 0 to 6.
  bool ApplyNextSource(unsigned number, int source);
  bool ApplyState(unsigned number, int state);
  bool ApplyOfferedBy(unsigned number, int workstation);
  bool ApplyRequestedBy(unsigned number, int workstation);
  // The same from slot text: the text must be a signed decimal number in full, otherwise
  // nothing changes and false is returned (so "-2" stays none and "x" never becomes 0).
  bool ApplyNextSource(unsigned number, const wxString& text);
  bool ApplyState(unsigned number, const wxString& text);
  bool ApplyOfferedBy(unsigned number, const wxString& text);
  bool ApplyRequestedBy(unsigned number, const wxString& text);
  // The current source of a switch without routers, which nothing else tells a standby; false
  // (nothing changes) for a switch whose routers report its source.
  bool ApplyCurrentSource(unsigned number, const wxString& text);

  // 1 when set (and published unless `quiet`), 0 when there is no such switch, -1 when
  // `switchType` (the source's) is not exactly the switch's.
  int SetSustainingSource(unsigned number, int source, const wxString& switchType, bool quiet);
  // Index 0 to 99; publishes unless `quiet`. False when the index is out of range or the text
  // is already there.
  bool SetPlatformSource(unsigned index, const wxString& text, bool quiet);
  // Stores and publishes the PIN, also when unchanged. False when not enabled or there is no
  // such network.
  bool SetNetworkPin(unsigned id, const wxString& text);
  // Stores and publishes a switch's comparison result. False when not enabled or there is no
  // such switch.
  bool SetCompareText(unsigned number, const wxString& text);

  // "RECOMPARE:n:a,b" when switch `number` and both its sources exist.
  void Recompare(unsigned number);

  // Handover: HandoverRules says who may do what; these are its commands.
  HandoverRules& GetHandover() { return handover_; }
  void Offer(int number, unsigned workstation, bool master) {
    handover_.Offer(number, workstation, master);
  }
  void Request(int number, unsigned workstation) { handover_.Request(number, workstation); }
  void Release(int number, unsigned workstation) { handover_.Release(number, workstation); }
  void Accept(int number, unsigned workstation) { handover_.Accept(number, workstation); }
  void Cancel(int number, unsigned workstation, bool master) {
    handover_.Cancel(number, workstation, master);
  }
  void CancelSwitch(Switch* theSwitch) { handover_.CancelSwitch(theSwitch); }
  void Connect(int number, int source, unsigned workstation) {
    handover_.Connect(number, source, workstation);
  }
  void Sustain(int number, unsigned workstation) { handover_.Sustain(number, workstation); }
  void Snatchback(int number, unsigned workstation) { handover_.Snatchback(number, workstation); }
  bool CheckSnatchbackTimeouts() { return handover_.CheckSnatchbackTimeouts(); }
  void Crash(unsigned number, unsigned workstation) { handover_.Crash(number, workstation); }

  // Every route-made event of the routers comes here and goes on to the switch that owns the
  // destination.
  void OnRouteMade(ksRouterEvent& event);
  // A switch's current source has been set: publish it, or watch it while undetermined.
  void SourceChanged(Network* network, Platform* platform, Switch* theSwitch);
  // Logs and publishes the switches undetermined for longer than their hold-off, once per loss.
  void CheckHoldoffs();

  // Milliseconds since `since`, on the low 32 bits, so a clock set back gives a huge value.
  static uint32_t Elapsed(int64_t since);

 private:
  NetworkManager();
  void EnterDestinations(Switch* theSwitch);
  // Sets one field of switch `number` and tells the listeners (its slot + `offset`, `notified`);
  // false when there is no such switch.
  bool ApplyField(unsigned number, void (Switch::*set)(int), int value, unsigned offset,
                  long notified);

  SlotPublisher publisher_;
  HandoverRules handover_;  // after the publisher it uses
  NetworkMap networks_;
  SwitchMap switches_;            // not owned: the platforms own the switches
  std::set<unsigned> slotBases_;  // claimed in this load, also by rejected elements
  std::unique_ptr<PlatformSources> crashPlatform_;
  DestinationMap destinations_;
  SwitchTimeMap holdoffWatch_;
  // Switches whose undetermined source has been logged: once per loss, until the levels agree.
  std::set<Switch*> holdoffReported_;
  std::array<wxString, kPlatformSourceCount> platformSources_;
};
