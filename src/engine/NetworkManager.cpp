/*
 * Keeps the loaded networks, indexes their switches by number and by router destination, and is
 * the one entry point the driver calls. AddNetwork builds the indexes, router events reach the
 * switches through the destination map, and the Apply setters store mirrored values and notify
 * listeners without publishing. SourceChanged and CheckHoldoffs together report switches whose
 * levels disagree for longer than their hold-off. The index maps hold raw pointers into the owned
 * networks, so Clear empties them before deleting the networks.
 */
#include "engine/NetworkManager.h"

#include <vector>

#include "base/Clock.h"
#include "base/ksLog.h"
#include "config/PlatformSources.h"
#include "config/TypeRegistry.h"
#include "engine/Network.h"
#include "engine/Platform.h"
#include "engine/SlotTexts.h"
#include "engine/Switch.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"
#include "slots/SlotMap.h"

namespace {

using namespace SwitchSlot;

template <typename... Args>
void Log(const char* tag, const wxString& format, Args... args) {
  ksLog::Get()->Log(tag, wxString::Format(format, args...));
}

// The number that a slot text must be in full, handed to `apply`; false when it is not one.
template <typename Apply>
bool ApplyText(const wxString& text, Apply apply) {
  int value = 0;
  // The && short-circuits, so `apply` runs only when ReadNumber accepts the text; text that is not
  // a number changes nothing.
  return SlotTexts::ReadNumber(text, &value) && apply(value);
}

}  // namespace

NetworkManager* NetworkManager::Get() {
  // This function-local static is created on first use and destroyed at program exit, when the
  // destructor clears the networks.
  static NetworkManager manager;
  return &manager;
}

void NetworkManager::ResetForTests() {
  NetworkManager* manager = Get();
  // Clear keeps the crash platform and the publisher's device and enabled flag, so they are reset
  // separately here.
  manager->Clear();
  manager->crashPlatform_.reset();
  manager->publisher_.Init(0, false);
}

// handover_ gets the publisher's address, and the publisher is declared first, so it is built
// before the rules. Every platform source starts as the text "0".
NetworkManager::NetworkManager() : handover_(this, &publisher_) { platformSources_.fill("0"); }

NetworkManager::~NetworkManager() {
  Clear();
  crashPlatform_.reset();
}

bool NetworkManager::AddNetwork(std::unique_ptr<Network> network) {
  // A duplicate id returns false, and the unique_ptr then deletes the network when this call
  // returns.
  if (networks_.count(network->GetId())) return false;
  Network* added = network.get();
  networks_.emplace(added->GetId(), std::move(network));
  for (const auto& platform : added->GetPlatforms()) {
    for (const auto& entry : platform.second->GetSwitches()) {
      Switch* theSwitch = entry.second.get();
      // Switches are keyed by number across all networks. On a clash the first switch keeps the
      // number and the later one is only logged, but its destinations are still entered.
      if (!switches_.emplace(theSwitch->Number(), theSwitch).second) {
        ksLog::Get()->Log("NetworkManager",
                          wxString::Format("Duplicate switch slot %u", theSwitch->GetSlot()));
      }
      EnterDestinations(theSwitch);
    }
  }
  return true;
}

void NetworkManager::EnterDestinations(Switch* theSwitch) {
  for (const auto& level : theSwitch->GetLevels()) {
    // A level with no type has no routers to watch.
    if (!level.second.type) continue;
    for (ksRouter* router : level.second.type->routers) {
      if (!router) continue;
      // emplace does not overwrite, so a destination already held by an earlier switch stays with
      // that switch.
      destinations_.emplace(std::make_pair(router, level.second.destination), theSwitch);
    }
  }
}

void NetworkManager::Clear() {
  // Listeners get the remove event first, while the networks still exist.
  publisher_.RemoveListeners();
  // The maps below point into the networks: empty them first.
  switches_.clear();
  destinations_.clear();
  holdoffWatch_.clear();
  holdoffReported_.clear();
  handover_.Clear();
  slotBases_.clear();
  networks_.clear();
  platformSources_.fill("0");
}

Network* NetworkManager::FindNetwork(unsigned id) const {
  const auto found = networks_.find(id);
  return found == networks_.end() ? nullptr : found->second.get();
}

Switch* NetworkManager::FindSwitch(unsigned number) const {
  const auto found = switches_.find(number);
  return found == switches_.end() ? nullptr : found->second;
}

void NetworkManager::SetCrashPlatform(std::unique_ptr<PlatformSources> crashPlatform) {
  crashPlatform_ = std::move(crashPlatform);
}

bool NetworkManager::IsTxRx() const {
  GXPClient* client = GetClient();
  return client && client->IsTxRx(publisher_.GetDevice());
}

unsigned NetworkManager::GetNetworkIdOfSwitch(int number) const {
  // Magnitude gives the absolute value, so a negative number finds the same switch: -12 finds
  // switch 12.
  const Switch* theSwitch = FindSwitch(HandoverRules::Magnitude(number));
  const Network* network = theSwitch ? theSwitch->GetNetwork() : nullptr;
  return network ? network->GetId() : 0;
}

bool NetworkManager::IsHandoverPending() const {
  for (const auto& entry : switches_) {
    if (entry.second->GetOfferedBy() != 0 || entry.second->GetRequestedBy() != 0) return true;
  }
  return false;
}

wxString NetworkManager::GetSlotValue(unsigned slot) const { return SlotTexts::Value(*this, slot); }

// Slot-value setters.

bool NetworkManager::ApplyField(unsigned number, void (Switch::*set)(int), int value,
                                unsigned offset, long notified) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return false;
  (theSwitch->*set)(value);
  publisher_.Notify(*theSwitch, offset, notified);
  return true;
}

bool NetworkManager::ApplyNextSource(unsigned number, int source) {
  return ApplyField(number, &Switch::SetNextSource, source, kNextSource, source);
}

bool NetworkManager::ApplyState(unsigned number, int state) {
  Switch* theSwitch = FindSwitch(number);
  // Only the states there are: the views index their legends by it.
  if (!theSwitch || state < static_cast<int>(SwitchState::Normal) ||
      state > static_cast<int>(SwitchState::SnatchedBack)) {
    return false;
  }
  theSwitch->SetState(static_cast<SwitchState>(state));
  publisher_.Notify(*theSwitch, kState, 0);
  return true;
}

bool NetworkManager::ApplyOfferedBy(unsigned number, int workstation) {
  return ApplyField(number, &Switch::SetOfferedBy, workstation, kOfferedBy, 0);
}

bool NetworkManager::ApplyRequestedBy(unsigned number, int workstation) {
  return ApplyField(number, &Switch::SetRequestedBy, workstation, kRequestedBy, 0);
}

bool NetworkManager::ApplyCurrentSource(unsigned number, const wxString& text) {
  Switch* theSwitch = FindSwitch(number);
  int value = 0;
  // A switch with routers learns its source from route events, so text is refused for it.
  if (!theSwitch || !theSwitch->IsVirtual() || !SlotTexts::ReadNumber(text, &value)) return false;
  theSwitch->SetCurrentSource(value);
  publisher_.Notify(*theSwitch, kCurrentSource, value);
  return true;
}

bool NetworkManager::ApplyNextSource(unsigned number, const wxString& text) {
  // The lambda forwards to the int overload, so the checks and the notification match those for a
  // number.
  return ApplyText(text, [&](int value) { return ApplyNextSource(number, value); });
}

bool NetworkManager::ApplyState(unsigned number, const wxString& text) {
  return ApplyText(text, [&](int value) { return ApplyState(number, value); });
}

bool NetworkManager::ApplyOfferedBy(unsigned number, const wxString& text) {
  return ApplyText(text, [&](int value) { return ApplyOfferedBy(number, value); });
}

bool NetworkManager::ApplyRequestedBy(unsigned number, const wxString& text) {
  return ApplyText(text, [&](int value) { return ApplyRequestedBy(number, value); });
}

int NetworkManager::SetSustainingSource(unsigned number, int source, const wxString& switchType,
                                        bool quiet) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return 0;
  if (switchType != theSwitch->GetSwitchType()) return -1;
  theSwitch->SetSustainingSource(source);
  if (!quiet) publisher_.Publish(*theSwitch, kSustainingSource, source);
  return 1;
}

bool NetworkManager::SetPlatformSource(unsigned index, const wxString& text, bool quiet) {
  // An unchanged text returns false and sends nothing.
  if (index >= kPlatformSourceCount || platformSources_[index] == text) return false;
  platformSources_[index] = text;
  // Each index has its own slot: index 3 goes to PlatformSourceSlot + 3.
  if (!quiet) publisher_.SendTally(PlatformSourceSlot + index, text);
  return true;
}

bool NetworkManager::SetNetworkPin(unsigned id, const wxString& text) {
  Network* network = FindNetwork(id);
  if (!publisher_.IsEnabled() || !network) return false;
  network->SetPin(text);
  publisher_.SendTally(NetworkPinSlot + id, text);
  return true;
}

bool NetworkManager::SetCompareText(unsigned number, const wxString& text) {
  Switch* theSwitch = FindSwitch(number);
  if (!publisher_.IsEnabled() || !theSwitch) return false;
  theSwitch->SetCompareText(text);
  publisher_.SendTally(theSwitch->GetSlot() + kCompareText, text);
  return true;
}

void NetworkManager::Recompare(unsigned number) {
  const Switch* theSwitch = FindSwitch(number);
  if (publisher_.IsEnabled() && theSwitch) publisher_.SendComparison(*theSwitch, "RECOMPARE");
}

// Routers.

void NetworkManager::OnRouteMade(ksRouterEvent& event) {
  const ksDestinationPackage* destination = event.GetDestinationPackage();
  if (!destination) return;
  const auto found =
      destinations_.find(std::make_pair(destination->GetRouter(), destination->GetIndex()));
  if (found != destinations_.end()) found->second->OnRouteMade(event);
}

void NetworkManager::SourceChanged(Network* network, Platform*, Switch* theSwitch) {
  const int current = theSwitch->GetCurrentSource();
  if (current == kSourceUndetermined) {
    // The first time stays: the hold-off counts from when the levels first disagreed. A loss
    // already logged is not watched again until the levels have agreed.
    if (!holdoffReported_.count(theSwitch)) {
      // emplace keeps an existing entry, so repeated undetermined reports do not restart the
      // hold-off.
      holdoffWatch_.emplace(theSwitch, Clock::Milliseconds());
    }
  } else {
    holdoffWatch_.erase(theSwitch);
    holdoffReported_.erase(theSwitch);
    // A source is published only once determined; undetermined ones wait for CheckHoldoffs.
    publisher_.Publish(*theSwitch, kCurrentSource, current);
  }
  // Listeners are told in both cases, including the undetermined value.
  publisher_.NotifyRoutingChanged(network, theSwitch->GetSlot() + kCurrentSource, current);
}

void NetworkManager::CheckHoldoffs() {
  // Switches are collected first because erasing from holdoffWatch_ while iterating it would
  // invalidate the loop.
  std::vector<Switch*> due;
  for (const auto& entry : holdoffWatch_) {
    // For example, a switch entered at 1000 ms with a 500 ms hold-off becomes due once the clock
    // reads 1500 or later.
    if (Elapsed(entry.second) >= entry.first->GetHoldoff()) due.push_back(entry.first);
  }
  for (Switch* theSwitch : due) {
    Log("NetworkManager", "Switch %u has erroneous source levels", theSwitch->Number());
    publisher_.Publish(*theSwitch, kCurrentSource, theSwitch->GetCurrentSource());
    holdoffWatch_.erase(theSwitch);
    // The mark stops SourceChanged from watching the switch again until a determined source clears
    // it.
    holdoffReported_.insert(theSwitch);
  }
}

uint32_t NetworkManager::Elapsed(int64_t since) {
  // Unsigned subtraction wraps: since 4294967290 and a low 32-bit reading of 4 give 10.
  return static_cast<uint32_t>(Clock::Milliseconds()) - static_cast<uint32_t>(since);
}
