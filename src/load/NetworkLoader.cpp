/*
 * Turns the `networks` and `crash_platform` elements into objects handed to the NetworkManager.
 * LoadNetworks builds each network, LoadPlatform each of its platforms and LoadSwitch each switch.
 * Each object is built in a unique_ptr and handed to its parent only after its own children are
 * loaded. Platform and switch types are looked up in the TypeRegistry, so it must be loaded first.
 * Slot bases are claimed in the manager while switches are read, so a claim made for one network
 * is seen by every later switch in the load.
 */
#include "load/NetworkLoader.h"

#include <wx/xml/xml.h>

#include <memory>

#include "base/LogText.h"
#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "config/PlatformSources.h"
#include "config/TypeRegistry.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"

namespace {

// Every rejection goes to ksLog under the "NetworkManager" tag, and loading then continues.
void Report(const wxString& message) { ksLog::Get()->Log("NetworkManager", message); }

void LoadSwitch(const wxXmlNode& node, const PlatformType& platformType, Platform* platform,
                NetworkManager* manager) {
  const wxString id = ConfigXml::Attribute(node, "id");
  // A missing slot_base reads as 0. That passes the range check but is refused at the switch type
  // lookup below.
  const unsigned slotBase =
      ConfigXml::LeadingUnsigned(ConfigXml::Attribute(node, "slot_base", "0"));
  // A switch beyond the slot map could neither publish nor be commanded.
  if (slotBase > NetworkLoader::kHighestSwitchNumber) {
    Report(wxString::Format("Switch '%s' slot base %u is above the highest switch number %u",
                            EscapeForLog(id), slotBase, NetworkLoader::kHighestSwitchNumber));
    return;
  }
  // The claim comes before the id and type checks, and nothing here releases it. A switch refused
  // later, or dropped as a duplicate, keeps its slot base claimed.
  if (!manager->ClaimSlotBase(slotBase)) {
    Report(wxString::Format("Switch: Slot %u already allocated", slotBase));
    return;
  }
  const auto typeName = platformType.switches.find(id);
  if (typeName == platformType.switches.end()) {
    Report(wxString::Format("Switch '%s' is not part of platform type '%s'", EscapeForLog(id),
                            EscapeForLog(platform->GetType())));
    return;
  }
  const SwitchType* switchType =
      slotBase == 0 ? nullptr : TypeRegistry::Get()->FindSwitchType(typeName->second);
  if (!switchType) {
    Report(wxString::Format("Switch type '%s' does not exist or slot %u not defined",
                            EscapeForLog(typeName->second), slotBase));
    return;
  }
  auto theSwitch = std::make_unique<Switch>(platform, id, typeName->second, slotBase,
                                            switchType->holdoff, switchType->snatchback);
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "level")) continue;
    const wxString levelId = ConfigXml::Attribute(*child, "id");
    const auto level = switchType->levels.find(levelId);
    // Level children whose id is not a level of the switch type are skipped without a line; a
    // missing index reads as 0.
    if (level == switchType->levels.end()) continue;
    theSwitch->AddLevel(levelId,
                        ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*child, "index", "0")),
                        level->second);
  }
  if (!platform->AddSwitch(id, std::move(theSwitch))) {
    Report(wxString::Format("Platform %s has duplicate switch name %s",
                            EscapeForLog(platform->GetName()), EscapeForLog(id)));
  }
}

void LoadPlatform(const wxXmlNode& node, Network* network, NetworkManager* manager) {
  const wxString name = ConfigXml::Attribute(node, "name");
  const wxString type = ConfigXml::Attribute(node, "type");
  // A position of 0, which is also what a missing attribute gives, rejects the platform together
  // with its switches.
  const unsigned position = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(node, "position", "0"));
  const PlatformType* platformType = TypeRegistry::Get()->FindPlatformType(type);
  if (position == 0 || !platformType) {
    Report(wxString::Format(
        "Network %s. Platform either has wrong position %u or platformType '%s' does not exist",
        EscapeForLog(network->GetName()), position, EscapeForLog(type)));
    return;
  }
  auto platform = std::make_unique<Platform>(network, name, type, position);
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (ConfigXml::IsElement(child, "switch")) {
      // Switch ids are checked against this platform type's switch map, so a switch the type does
      // not list is refused.
      LoadSwitch(*child, *platformType, platform.get(), manager);
    }
  }
  // The slot bases its switches claimed stay claimed even when the platform is refused.
  if (!network->AddPlatform(position, std::move(platform))) {
    Report(wxString::Format("Network %s has duplicate platform position",
                            EscapeForLog(network->GetName())));
  }
}

}  // namespace

void NetworkLoader::LoadNetworks(const wxXmlNode& networks, NetworkManager* manager) {
  for (const wxXmlNode* node = networks.GetChildren(); node; node = node->GetNext()) {
    if (!ConfigXml::IsElement(node, "network")) continue;
    unsigned id = 0;
    // A network whose id does not parse is skipped without a report line.
    if (!ConfigXml::ParseUnsigned(ConfigXml::Attribute(*node, "id"), &id)) continue;
    auto network = std::make_unique<Network>(id, ConfigXml::Attribute(*node, "name"),
                                             ConfigXml::Attribute(*node, "readonly") == "true");
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
      if (ConfigXml::IsElement(child, "platform")) LoadPlatform(*child, network.get(), manager);
    }
    // A refused network is dropped with all its platforms, but the slot bases its switches claimed
    // stay claimed.
    if (!manager->AddNetwork(std::move(network))) {
      Report(wxString::Format("Duplicate network id %u", id));
    }
  }
}

void NetworkLoader::LoadCrashPlatform(const wxXmlNode& crashPlatform, NetworkManager* manager) {
  const wxString type = ConfigXml::Attribute(crashPlatform, "type");
  // An unknown or missing type returns silently, leaving the manager's crash platform as it was.
  if (!TypeRegistry::Get()->FindPlatformType(type)) return;
  auto sources = std::make_unique<PlatformSources>(type);
  for (const wxXmlNode* child = crashPlatform.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "source")) continue;
    unsigned index = 0;
    // A source whose index does not parse is skipped; its id is not checked against anything here.
    if (!ConfigXml::ParseUnsigned(ConfigXml::Attribute(*child, "index"), &index)) continue;
    sources->AddSource(ConfigXml::Attribute(*child, "id"), index);
  }
  manager->SetCrashPlatform(std::move(sources));
}
