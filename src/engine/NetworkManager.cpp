#include "engine/NetworkManager.h"

#include <vector>

#include "base/Clock.h"
#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "config/PlatformSources.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"
#include "slots/SlotMap.h"

wxDEFINE_EVENT(wxEVT_NETWORK_ROUTING_CHANGED, NetworkEvent);
wxDEFINE_EVENT(wxEVT_NETWORK_REMOVE, NetworkEvent);

namespace {

using namespace SwitchSlot;

template <typename... Args>
void Log(const char* tag, const wxString& format, Args... args) {
  ksLog::Get()->Log(tag, wxString::Format(format, args...));
}

// The absolute value of a switch number, also for the most negative one.
unsigned Magnitude(int number) {
  return number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
}

int StateNumber(const Switch& theSwitch) { return static_cast<int>(theSwitch.GetState()); }

const Source* FindSource(int number) {
  return number < 0 ? nullptr : SourceList::Get()->Find(static_cast<unsigned>(number));
}

// The source that `workstation` brings to the switch, when it has one.
bool FindOwnSource(const Switch& theSwitch, unsigned workstation, int* source) {
  const Workstation* station = WorkstationList::Get()->Find(workstation);
  if (!station || !theSwitch.GetPlatform()) return false;
  const PlatformSources* sources = station->FindPlatformSources(theSwitch.GetPlatform()->GetType());
  if (!sources) return false;
  const auto found = sources->FindSource(theSwitch.GetId());
  if (found == sources->GetSources().end()) return false;
  *source = static_cast<int>(found->second);
  return true;
}

}  // namespace

NetworkManager* NetworkManager::Get() {
  static NetworkManager manager;
  return &manager;
}

void NetworkManager::ResetForTests() {
  NetworkManager* manager = Get();
  manager->Clear();
  manager->crashPlatform_.reset();
  manager->enabled_ = false;
  manager->device_ = 0;
}

NetworkManager::NetworkManager() { platformSources_.fill("0"); }

NetworkManager::~NetworkManager() {
  Clear();
  crashPlatform_.reset();
}

void NetworkManager::Init(unsigned device, bool enabled) {
  device_ = device;
  enabled_ = enabled;
}

bool NetworkManager::AddNetwork(std::unique_ptr<Network> network) {
  if (networks_.count(network->GetId())) return false;
  Network* added = network.get();
  networks_.emplace(added->GetId(), std::move(network));
  for (const auto& platform : added->GetPlatforms()) {
    for (const auto& entry : platform.second->GetSwitches()) {
      Switch* theSwitch = entry.second.get();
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
    if (!level.second.type) continue;
    for (ksRouter* router : level.second.type->routers) {
      if (!router) continue;
      destinations_.emplace(std::make_pair(router, level.second.destination), theSwitch);
    }
  }
}

void NetworkManager::AddListener(wxEvtHandler* listener) {
  if (listener) listeners_.insert(listener);
}

void NetworkManager::Clear() {
  // A listener may drop itself while handling the event: walk a copy.
  const std::vector<wxEvtHandler*> listeners(listeners_.begin(), listeners_.end());
  for (wxEvtHandler* listener : listeners) {
    NetworkEvent event(wxEVT_NETWORK_REMOVE);
    listener->ProcessEvent(event);
  }
  listeners_.clear();
  // The maps below point into the networks: empty them first.
  switches_.clear();
  destinations_.clear();
  holdoffWatch_.clear();
  holdoffReported_.clear();
  snatchbackWindow_.clear();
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
  return client && client->IsTxRx(device_);
}

unsigned NetworkManager::GetNetworkIdOfSwitch(int number) const {
  const Switch* theSwitch = FindSwitch(Magnitude(number));
  const Network* network = theSwitch ? theSwitch->GetNetwork() : nullptr;
  return network ? network->GetId() : 0;
}

bool NetworkManager::IsHandoverPending() const {
  for (const auto& entry : switches_) {
    if (entry.second->GetOfferedBy() != 0 || entry.second->GetRequestedBy() != 0) return true;
  }
  return false;
}

// Publishing.

void NetworkManager::SendTally(unsigned slot, const wxString& text) {
  if (!enabled_ || slot < 1 || slot > LastSlot) return;
  if (GXPClient* client = GetClient()) client->SendInfoTally(device_, slot, text, 0, true, true);
}

void NetworkManager::NotifyRoutingChanged(const Network* network, unsigned slot, long value) {
  const wxString name = network ? network->GetName() : wxString();
  for (wxEvtHandler* listener : listeners_) {
    NetworkEvent event(wxEVT_NETWORK_ROUTING_CHANGED, name, static_cast<int>(slot), value);
    // Queued, so the listeners see the state that the whole command leaves.
    listener->AddPendingEvent(event);
  }
}

void NetworkManager::Publish(const Switch* theSwitch, unsigned offset, int value) {
  SendTally(theSwitch->GetSlot() + offset, wxString::Format("%d", value));
}

void NetworkManager::Notify(const Switch* theSwitch, unsigned offset, long value) {
  NotifyRoutingChanged(theSwitch->GetNetwork(), theSwitch->GetSlot() + offset, value);
}

wxString NetworkManager::GetSlotValue(unsigned slot) const {
  if (slot >= FirstSwitchSlot && slot < PlatformSourceSlot) {
    const Switch* theSwitch = FindSwitch(slot / 10);
    if (!theSwitch) return wxString();
    switch (slot % 10) {
      case kCurrentSource:
        return wxString::Format("%d", theSwitch->GetCurrentSource());
      case kNextSource:
        return wxString::Format("%d", theSwitch->GetNextSource());
      case kState:
        return wxString::Format("%d", StateNumber(*theSwitch));
      case kOfferedBy:
        return wxString::Format("%d", theSwitch->GetOfferedBy());
      case kRequestedBy:
        return wxString::Format("%d", theSwitch->GetRequestedBy());
      case kSustainingSource:
        return wxString::Format("%d", theSwitch->GetSustainingSource());
      case kCompareText:
        return theSwitch->GetCompareText();
      case kLinkedSwitch:
        return "0";
      default:
        return wxString();
    }
  }
  if (slot >= PlatformSourceSlot && slot < PlatformSourceSlot + kPlatformSourceCount) {
    return platformSources_[slot - PlatformSourceSlot];
  }
  if (slot > NetworkPinSlot && slot <= NetworkPinSlot + 100) {
    const Network* network = FindNetwork(slot - NetworkPinSlot);
    return network ? network->GetPin() : wxString();
  }
  const unsigned workstationBase = WorkstationList::kNetworksSlotBase;
  if (slot > workstationBase && slot < workstationBase + 999) {
    return WorkstationList::Get()->GetNetworksText(slot - workstationBase);
  }
  return wxString();
}

// Slot-value setters.

bool NetworkManager::ApplyNextSource(unsigned number, int source) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return false;
  theSwitch->SetNextSource(source);
  Notify(theSwitch, kNextSource, source);
  return true;
}

bool NetworkManager::ApplyState(unsigned number, int state) {
  Switch* theSwitch = FindSwitch(number);
  // Only the states there are: the views index their legends by it.
  if (!theSwitch || state < static_cast<int>(SwitchState::Normal) ||
      state > static_cast<int>(SwitchState::SnatchedBack)) {
    return false;
  }
  theSwitch->SetState(static_cast<SwitchState>(state));
  Notify(theSwitch, kState, 0);
  return true;
}

bool NetworkManager::ApplyOfferedBy(unsigned number, int workstation) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return false;
  theSwitch->SetOfferedBy(workstation);
  Notify(theSwitch, kOfferedBy, 0);
  return true;
}

bool NetworkManager::ApplyRequestedBy(unsigned number, int workstation) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return false;
  theSwitch->SetRequestedBy(workstation);
  Notify(theSwitch, kRequestedBy, 0);
  return true;
}

bool NetworkManager::ReadSlotNumber(const wxString& text, int* value) {
  return ConfigXml::ParseSigned(text, value);
}

bool NetworkManager::ApplyCurrentSource(unsigned number, const wxString& text) {
  Switch* theSwitch = FindSwitch(number);
  int value = 0;
  if (!theSwitch || !theSwitch->IsVirtual() || !ReadSlotNumber(text, &value)) return false;
  theSwitch->SetCurrentSource(value);
  Notify(theSwitch, kCurrentSource, value);
  return true;
}

bool NetworkManager::ApplyNextSource(unsigned number, const wxString& text) {
  int value = 0;
  return ReadSlotNumber(text, &value) && ApplyNextSource(number, value);
}

bool NetworkManager::ApplyState(unsigned number, const wxString& text) {
  int value = 0;
  return ReadSlotNumber(text, &value) && ApplyState(number, value);
}

bool NetworkManager::ApplyOfferedBy(unsigned number, const wxString& text) {
  int value = 0;
  return ReadSlotNumber(text, &value) && ApplyOfferedBy(number, value);
}

bool NetworkManager::ApplyRequestedBy(unsigned number, const wxString& text) {
  int value = 0;
  return ReadSlotNumber(text, &value) && ApplyRequestedBy(number, value);
}

int NetworkManager::SetSustainingSource(unsigned number, int source, const wxString& switchType,
                                        bool quiet) {
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) return 0;
  if (switchType != theSwitch->GetSwitchType()) return -1;
  theSwitch->SetSustainingSource(source);
  if (!quiet) Publish(theSwitch, kSustainingSource, source);
  return 1;
}

bool NetworkManager::SetPlatformSource(unsigned index, const wxString& text, bool quiet) {
  if (index >= kPlatformSourceCount || platformSources_[index] == text) return false;
  platformSources_[index] = text;
  if (!quiet) SendTally(PlatformSourceSlot + index, text);
  return true;
}

bool NetworkManager::SetNetworkPin(unsigned id, const wxString& text) {
  Network* network = FindNetwork(id);
  if (!enabled_ || !network) return false;
  network->SetPin(text);
  SendTally(NetworkPinSlot + id, text);
  return true;
}

bool NetworkManager::SetCompareText(unsigned number, const wxString& text) {
  Switch* theSwitch = FindSwitch(number);
  if (!enabled_ || !theSwitch) return false;
  theSwitch->SetCompareText(text);
  SendTally(theSwitch->GetSlot() + kCompareText, text);
  return true;
}

// Comparison requests.

bool NetworkManager::SendComparison(const Switch* theSwitch, const wxString& word) {
  const Source* current = FindSource(theSwitch->GetCurrentSource());
  const Source* next = FindSource(theSwitch->GetNextSource());
  if (!current || !next) return false;
  SendTally(CompareRequestSlot,
            wxString::Format("%s:%u:%d,%d", word, theSwitch->Number(),
                             current->GetMonitorIndex("P"), next->GetMonitorIndex("P")));
  return true;
}

void NetworkManager::SendCheck(const Switch* theSwitch, bool start) {
  if (!enabled_) return;
  if (start) {
    SendComparison(theSwitch, "CHECK");
  } else {
    SendTally(CompareRequestSlot, wxString::Format("STOP:%u:", theSwitch->Number()));
  }
}

void NetworkManager::Recompare(unsigned number) {
  const Switch* theSwitch = FindSwitch(number);
  if (enabled_ && theSwitch) SendComparison(theSwitch, "RECOMPARE");
}

// Handover.

void NetworkManager::Offer(int number, unsigned workstation, bool master) {
  const bool cancel = number < 0;
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but switch not found",
        workstation, switchNumber);
    return;
  }
  if (!master) {
    // Anyone may offer what nobody owns; otherwise only the workstation whose source is on air.
    const int current = theSwitch->GetCurrentSource();
    int own = 0;
    const bool allowed = current == kSourceNone || current == 0 ||
                         current == theSwitch->GetSustainingSource() ||
                         (FindOwnSource(*theSwitch, workstation, &own) && own == current);
    if (!allowed) {
      Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but is not allowed",
          workstation, switchNumber);
      return;
    }
  }
  const int station = static_cast<int>(workstation);
  if (cancel) {
    if (!theSwitch->CancelOffer(station)) {
      Log("QTR-ERROR",
          "Unable to CANCEL OFFER switch %03u as status is incorrect [%d]. Workstation %03u",
          switchNumber, StateNumber(*theSwitch), workstation);
      return;
    }
    Log("QTR", "Switch %03u OFFER CANCELLED by workstation %03u", switchNumber, workstation);
  } else {
    if (!theSwitch->ChangeState(StateChange::Offer, station)) {
      Log("QTR-ERROR", "Unable to OFFER switch %03u as status is incorrect [%d]. Workstation %03u",
          switchNumber, StateNumber(*theSwitch), workstation);
      return;
    }
    Log("QTR", "Switch %03u OFFERED by workstation %03u", switchNumber, workstation);
  }
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kOfferedBy, theSwitch->GetOfferedBy());
  Notify(theSwitch, kState, 0);
}

void NetworkManager::Request(int number, unsigned workstation) {
  const bool cancel = number < 0;
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  const Workstation* station = WorkstationList::Get()->Find(workstation);
  if (!theSwitch || !station) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to OFFER switch %03u but switch or workstation not found",
        workstation, switchNumber);
    return;
  }
  const Platform* platform = theSwitch->GetPlatform();
  if (!platform) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but switch has not platform",
        workstation, switchNumber);
    return;
  }
  const PlatformSources* sources = station->FindPlatformSources(platform->GetType());
  if (!sources) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to REQUEST switch %03u but no source does not match platform "
        "type '%s'",
        workstation, switchNumber, platform->GetType());
    return;
  }
  const auto own = sources->FindSource(theSwitch->GetId());
  if (own == sources->GetSources().end()) return;

  if (cancel) {
    if (!theSwitch->CancelRequest(static_cast<int>(workstation))) {
      Log("QTR-ERROR",
          "Unable to CANCEL REQUEST switch %03u as status is incorrect [%d]. Workstation %03u",
          switchNumber, StateNumber(*theSwitch), workstation);
      return;
    }
    Log("QTR", "Switch %03u REQUEST CANCELLED by workstation %03u", switchNumber, workstation);
  } else {
    if (!theSwitch->ChangeState(StateChange::Request, static_cast<int>(workstation),
                                static_cast<int>(own->second))) {
      Log("QTR-ERROR",
          "Unable to REQUEST switch %03u as status is incorrect [%d]. Workstation %03u",
          switchNumber, StateNumber(*theSwitch), workstation);
      return;
    }
    Log("QTR", "Switch %03u REQUESTED by workstation %03u", switchNumber, workstation);
  }
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Publish(theSwitch, kRequestedBy, theSwitch->GetRequestedBy());
  Notify(theSwitch, kState, 0);
  SendCheck(theSwitch, !cancel);
}

void NetworkManager::Release(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch || theSwitch->GetOfferedBy() != static_cast<int>(workstation)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to OFFER switch %03u but switch or workstation not found",
        workstation, switchNumber);
    return;
  }
  if (!theSwitch->ChangeState(StateChange::Release, static_cast<int>(workstation))) {
    Log("QTR-ERROR", "Unable to RELEASE switch %03u as status is incorrect [%d]. Workstation %03u",
        switchNumber, StateNumber(*theSwitch), workstation);
    return;
  }
  Log("QTR", "Switch %03u RELEASED by workstation %03u", switchNumber, workstation);
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Notify(theSwitch, kState, 0);
}

void NetworkManager::Accept(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but switch not found",
        workstation, switchNumber);
    return;
  }
  if (theSwitch->GetRequestedBy() != static_cast<int>(workstation)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to ACCEPT switch %03u but not did not REQUEST switch",
        workstation, switchNumber);
    return;
  }
  if (!theSwitch->ChangeState(StateChange::Accept, static_cast<int>(workstation))) {
    Log("QTR-ERROR", "Unable to ACCEPT switch %03u as status is incorrect [%d]. Workstation %03u",
        switchNumber, StateNumber(*theSwitch), workstation);
    return;
  }
  Log("QTR", "Switch %03u ACCEPTED by workstation %03u", switchNumber, workstation);
  RouteToNext(theSwitch);
  snatchbackWindow_.emplace(theSwitch, Clock::Milliseconds());
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Notify(theSwitch, kState, 0);
}

void NetworkManager::Cancel(int number, unsigned workstation, bool master) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch) {
    Log("QTR-ERROR", "Workstation %03u attempted to CANCEL switch %03u but switch not found",
        workstation, switchNumber);
    return;
  }
  const int station = static_cast<int>(workstation);
  if (!master && theSwitch->GetOfferedBy() != station && theSwitch->GetRequestedBy() != station) {
    Log("QTR-ERROR", "Workstation %03u attempted to CANCEL switch %03u but is not allowed",
        workstation, switchNumber);
    return;
  }
  CancelSwitch(theSwitch);
  snatchbackWindow_.erase(theSwitch);
}

void NetworkManager::CancelSwitch(Switch* theSwitch) {
  if (theSwitch->GetState() == SwitchState::Normal) return;
  if (!theSwitch->ChangeState(StateChange::Reset, 0)) {
    Log("QTR-ERROR", "Unable to CANCEL switch %03u as status is incorrect [%d]. Workstation %03d",
        theSwitch->Number(), StateNumber(*theSwitch), 0);
    return;
  }
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kOfferedBy, theSwitch->GetOfferedBy());
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Publish(theSwitch, kRequestedBy, theSwitch->GetRequestedBy());
  SendTally(theSwitch->GetSlot() + kCompareText, theSwitch->GetCompareText());
  Notify(theSwitch, kState, theSwitch->GetCurrentSource());
  SendCheck(theSwitch, false);
}

// Connect, sustain and snatchback.

void NetworkManager::Connect(int number, int source, unsigned workstation) {
  const bool cancel = number < 0;
  const unsigned switchNumber = Magnitude(number);
  Log("QTR", "Switch=%u, Next=%d", switchNumber, source);
  Switch* theSwitch = FindSwitch(switchNumber);
  const Source* connected = FindSource(source);
  if (!theSwitch || !connected) {
    Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but not found", source,
        switchNumber);
    return;
  }
  if (cancel) {
    if (!theSwitch->CancelRequest(static_cast<int>(workstation))) {
      Log("QTR-ERROR",
          "Unable to CANCEL CONNECT switch %03u as status is incorrect [%d]. Workstation %03u",
          switchNumber, StateNumber(*theSwitch), workstation);
      return;
    }
    Log("QTR", "Switch %03u CONNECT CANCELLED by workstation %03u", switchNumber, workstation);
  } else {
    if (connected->GetSwitchType() != theSwitch->GetSwitchType()) {
      Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but different types", source,
          switchNumber);
      return;
    }
    if (!theSwitch->ChangeState(StateChange::Request, static_cast<int>(workstation), source)) {
      Log("QTR-ERROR", "Attempt to CONNECT source %03d to switch %03u but not in correct state",
          source, switchNumber);
      return;
    }
    Log("QTR", "CONNECT source %03d to Switch %03u", theSwitch->GetNextSource(), switchNumber);
  }
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Publish(theSwitch, kRequestedBy, theSwitch->GetRequestedBy());
  Notify(theSwitch, kState, 0);
  SendCheck(theSwitch, !cancel);
}

void NetworkManager::Sustain(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch) {
    Log("QTR-ERROR", "Workstation %03u attempted to SUSTAIN switch %03u but switch not found",
        workstation, switchNumber);
    return;
  }
  if (theSwitch->GetSustainingSource() < kSourceUndetermined) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to SUSTAIN switch %03u but switch has not sustaining source",
        workstation, switchNumber);
    return;
  }
  if (!theSwitch->ChangeState(StateChange::Request, static_cast<int>(workstation),
                              theSwitch->GetSustainingSource())) {
    Log("QTR-ERROR", "Unable to SUSTAIN switch %03u as status is incorrect [%d]. Workstation %03u",
        switchNumber, StateNumber(*theSwitch), workstation);
    return;
  }
  Log("QTR", "Switch %03u SUSTAIN by workstation %03u", switchNumber, workstation);
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Publish(theSwitch, kRequestedBy, theSwitch->GetRequestedBy());
  Notify(theSwitch, kState, 0);
  SendCheck(theSwitch, true);
}

void NetworkManager::Snatchback(int number, unsigned workstation) {
  const unsigned switchNumber = Magnitude(number);
  Switch* theSwitch = FindSwitch(switchNumber);
  if (!theSwitch) {
    Log("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u but switch not found",
        workstation, switchNumber);
    return;
  }
  const int station = static_cast<int>(workstation);
  const bool party = theSwitch->GetRequestedBy() == station || theSwitch->GetOfferedBy() == station;
  if (!party || !snatchbackWindow_.count(theSwitch)) {
    Log("QTR-ERROR",
        "Workstation %03u attempted to SNATCHBACK switch %03u but is not in control of switch",
        workstation, switchNumber);
    return;
  }
  if (!theSwitch->ChangeState(StateChange::Snatchback, station)) {
    Log("QTR-ERROR",
        "Unable to SNATCHBACK switch %03u as status is incorrect [%d]. Workstation %03u",
        switchNumber, StateNumber(*theSwitch), workstation);
    return;
  }
  Log("QTR", "Switch %03u SNATCHBACK by workstation %03u", switchNumber, workstation);
  RouteToNext(theSwitch);
  Cancel(static_cast<int>(switchNumber), workstation, false);
}

bool NetworkManager::CheckSnatchbackTimeouts() {
  std::vector<Switch*> due;
  for (const auto& entry : snatchbackWindow_) {
    if (Elapsed(entry.second) >= entry.first->GetSnatchback()) due.push_back(entry.first);
  }
  for (Switch* theSwitch : due) {
    Log("Network Manager", "Snatcback timeout on switch %u", theSwitch->Number());
    // The accepted source stays on air; the switch is only ready for the next handover.
    CancelSwitch(theSwitch);
    snatchbackWindow_.erase(theSwitch);
  }
  return !due.empty();
}

// Crash.

void NetworkManager::Crash(unsigned number, unsigned workstation) {
  if (!crashPlatform_) {
    Log("QTR-ERROR", "Attemp to CRASH but no crash platform defined");
    return;
  }
  Log("QTR", "Crash Switch=%u", number);
  Switch* theSwitch = FindSwitch(number);
  if (!theSwitch) {
    Log("QTR-ERROR", "Attempt to CRASH switch %03u but not found", number);
    return;
  }
  const auto entry = crashPlatform_->FindSource(theSwitch->GetId());
  const Source* source = entry == crashPlatform_->GetSources().end()
                             ? nullptr
                             : SourceList::Get()->Find(entry->second);
  if (!source || source->GetSwitchType() != theSwitch->GetSwitchType()) {
    Log("QTR-ERROR", "Attempt to CRASH switch %03u but different types or source not found",
        number);
    return;
  }
  const int crashSource = static_cast<int>(entry->second);
  if (!theSwitch->ChangeState(StateChange::Crash, static_cast<int>(workstation), crashSource)) {
    Log("QTR-ERROR", "Failed to CRASH source %03d to Switch %03u", crashSource, number);
    return;
  }
  Log("QTR", "CRASH source %03d to Switch %03u", crashSource, number);
  RouteToNext(theSwitch);
  // A switch crashed while still in the window keeps its earlier time.
  snatchbackWindow_.emplace(theSwitch, Clock::Milliseconds());
  Publish(theSwitch, kState, StateNumber(*theSwitch));
  Publish(theSwitch, kNextSource, theSwitch->GetNextSource());
  Notify(theSwitch, kState, 0);
}

void NetworkManager::RouteToNext(Switch* theSwitch) {
  theSwitch->SwitchTo(theSwitch->GetNextSource(), true);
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
      holdoffWatch_.emplace(theSwitch, Clock::Milliseconds());
    }
  } else {
    holdoffWatch_.erase(theSwitch);
    holdoffReported_.erase(theSwitch);
    Publish(theSwitch, kCurrentSource, current);
  }
  NotifyRoutingChanged(network, theSwitch->GetSlot() + kCurrentSource, current);
}

void NetworkManager::CheckHoldoffs() {
  std::vector<Switch*> due;
  for (const auto& entry : holdoffWatch_) {
    if (Elapsed(entry.second) >= entry.first->GetHoldoff()) due.push_back(entry.first);
  }
  for (Switch* theSwitch : due) {
    Log("NetworkManager", "Switch %u has erroneous source levels", theSwitch->Number());
    Publish(theSwitch, kCurrentSource, theSwitch->GetCurrentSource());
    holdoffWatch_.erase(theSwitch);
    holdoffReported_.insert(theSwitch);
  }
}

uint32_t NetworkManager::Elapsed(int64_t since) {
  return static_cast<uint32_t>(Clock::Milliseconds()) - static_cast<uint32_t>(since);
}
