#include "engine/NetworkManager.h"

#include <vector>

#include "config/Network.h"
#include "config/NetworkLoader.h"
#include "config/Platform.h"
#include "config/PlatformSources.h"
#include "config/TypeRegistry.h"
#include "engine/Switch.h"
#include "log/ksLog.h"

wxDEFINE_EVENT(wxEVT_NETWORK_ROUTING_CHANGED, NetworkEvent);
wxDEFINE_EVENT(wxEVT_NETWORK_REMOVE, NetworkEvent);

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

void NetworkManager::LoadNetworks(const wxXmlNode& networks) {
  NetworkLoader::LoadNetworks(networks, this);
}

void NetworkManager::LoadCrashPlatform(const wxXmlNode& crashPlatform) {
  NetworkLoader::LoadCrashPlatform(crashPlatform, this);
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
