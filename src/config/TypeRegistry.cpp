/*
 * Holds the level, switch and platform types read from the configuration by exact name, plus every
 * router the level types could load. A switch type's levels point into the level types, and a
 * platform type's switches name switch types. A level or switch naming a type not yet loaded is
 * therefore skipped, and Load reads the sections in that order.
 */
#include "config/TypeRegistry.h"

#include <wx/xml/xml.h>

#include "base/LogText.h"
#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "services/ksRouter.h"

TypeRegistry* TypeRegistry::Get() {
  static TypeRegistry registry;
  return &registry;
}

// Clear keeps the router set; tests drop it here as well.
void TypeRegistry::ResetForTests() {
  Get()->Clear();
  Get()->routers_.clear();
}

void TypeRegistry::Load(const wxXmlNode& configuration) {
  // Each section names the one before it, so the order of reading is fixed. Only the first
  // section and the first type element in it are read.
  if (const wxXmlNode* section = ConfigXml::FindChild(configuration, "level_types")) {
    if (const wxXmlNode* node = ConfigXml::FindChild(*section, "level_type")) LoadLevelType(*node);
  }
  if (const wxXmlNode* section = ConfigXml::FindChild(configuration, "switch_types")) {
    if (const wxXmlNode* node = ConfigXml::FindChild(*section, "switch_type")) {
      LoadSwitchType(*node);
    }
  }
  if (const wxXmlNode* section = ConfigXml::FindChild(configuration, "platform_types")) {
    if (const wxXmlNode* node = ConfigXml::FindChild(*section, "platform_type")) {
      LoadPlatformType(*node);
    }
  }
}

void TypeRegistry::LoadLevelType(const wxXmlNode& node) {
  auto type = std::make_unique<LevelType>();
  type->name = ConfigXml::Attribute(node, "name");
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "router")) continue;
    // Trimmed and upper-cased before the router library is asked, so " abc\n" and "ABC" name the
    // same router.
    const wxString routerName = ConfigXml::Text(*child).Upper();
    ksRouter* router = ksRouterManager::Get()->LoadRouterAndDependencies(routerName, true);
    // Pushed even when null, so the level keeps one entry per router element in document order.
    type->routers.push_back(router);
    // (A router of an unknown protocol has its own line from the router library.)
    if (!router && !ksRouterManager::Get()->IsDefined(routerName)) {
      ksLog::Get()->Log("TypeRegistry",
                        wxString::Format("Router '%s' of level type '%s' (line %d) is not in the "
                                         "installation: the level type goes without it",
                                         EscapeForLog(routerName), EscapeForLog(type->name),
                                         child->GetLineNumber()));
    }
    // A router the library cannot provide stays a null entry of the level only: everything that
    // walks the set calls into the router.
    if (router) routers_.insert(router);
  }
  // Copied first: the name must not be read through `type` in the same call that moves it away.
  const wxString name = type->name;
  // A repeated level type name keeps the first; the new one is destroyed here.
  levelTypes_.emplace(name, std::move(type));
}

void TypeRegistry::LoadSwitchType(const wxXmlNode& node) {
  SwitchType type;
  type.name = ConfigXml::Attribute(node, "name");
  // Missing attributes read as 0, and only leading digits count: "5s" gives 5.
  type.holdoff = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(node, "holdoff", "0"));
  type.snatchback = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(node, "snatchback", "0"));
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "level")) continue;
    const auto levelType = levelTypes_.find(ConfigXml::Attribute(*child, "type"));
    // A level of an unknown type is dropped without a log line.
    if (levelType == levelTypes_.end()) continue;
    // The pointer targets the level type's own heap object, so it stays put as the map grows,
    // until Clear.
    type.levels.emplace(ConfigXml::Attribute(*child, "id"), levelType->second.get());
  }
  // Stored by copy; a repeated name keeps the first.
  switchTypes_.emplace(type.name, type);
}

void TypeRegistry::LoadPlatformType(const wxXmlNode& node) {
  PlatformType type;
  type.name = ConfigXml::Attribute(node, "name");
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "switch")) continue;
    const wxString switchType = ConfigXml::Attribute(*child, "type");
    // Switch types are matched by exact name, unlike the element names.
    if (switchTypes_.find(switchType) == switchTypes_.end()) continue;
    type.switches.emplace(ConfigXml::Attribute(*child, "id"), switchType);
  }
  platformTypes_.emplace(type.name, type);
}

void TypeRegistry::Clear() {
  levelTypes_.clear();
  switchTypes_.clear();
  platformTypes_.clear();
}

const SwitchType* TypeRegistry::FindSwitchType(const wxString& name) const {
  const auto found = switchTypes_.find(name);
  return found == switchTypes_.end() ? nullptr : &found->second;
}

const PlatformType* TypeRegistry::FindPlatformType(const wxString& name) const {
  const auto found = platformTypes_.find(name);
  return found == platformTypes_.end() ? nullptr : &found->second;
}
