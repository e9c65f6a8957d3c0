/*
 * Builds the tree of copied texts from the model singletons. PopulateTree replaces the root with
 * "configuration" and appends four branches in a fixed order: the type registry's level, switch
 * and platform types; the networks down to each switch level's destination packages; the sources
 * with their source packages; and the workstation lists. Each Add helper walks one singleton and
 * appends items through Item::Add, keeping no pointer into the model. Dump then walks the finished
 * tree depth first, writing one line per item.
 */
#include "load/ConfigurationTree.h"

#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "services/ksRouter.h"

namespace {

// A null entry in a router list still gets a "Router: " item, with an empty name.
wxString RouterName(const ksRouter* router) { return router ? router->GetName() : wxString(); }

void AddRouters(const LevelType& levelType, ConfigurationTree::Item* parent) {
  for (const ksRouter* router : levelType.routers) parent->Add("Router: " + RouterName(router));
}

// The levels of a switch type, with their level types and routers.
void AddLevelBlock(const SwitchType& switchType, ConfigurationTree::Item* parent) {
  for (const auto& level : switchType.levels) {
    // Each level becomes a three-deep block: LevelId, then LevelType beneath it, then that type's
    // routers. The same block serves top-level switch types and the switch types named under
    // platform types.
    ConfigurationTree::Item& levelItem = parent->Add("LevelId: " + level.first);
    ConfigurationTree::Item& typeItem = levelItem.Add("LevelType: " + level.second->name);
    AddRouters(*level.second, &typeItem);
  }
}

// The short names of `index` on each router of the level type, joined by ", ". A router without
// a package there still adds its separator once the text has begun.
template <typename PackageOf>
wxString PackageNames(const LevelType* levelType, unsigned index, PackageOf packageOf) {
  wxString names;
  // Without a level type there is nothing to list, so the line shows no names.
  if (!levelType) return names;
  for (const ksRouter* router : levelType->routers) {
    // The separator is added before the null and package checks. Routers A (package "P1"), null
    // and B ("P2") give "P1, , P2". When the first router has no package, names is still empty, so
    // routers A (none) and B ("P2") give just "P2".
    if (!names.empty()) names += ", ";
    if (!router) continue;
    // packageOf picks destination or source packages, so this one walk serves both switches and
    // sources.
    if (const ksPackage* package = packageOf(router, index)) {
      names += package->GetString(ksPackage::SHORT);
    }
  }
  return names;
}

wxString RoutingLine(const wxString& levelId, int index, const wxString& names) {
  // The index is padded to four digits: level "V", index 7 and names "P1" give "V [Index 0007]
  // P1".
  return wxString::Format("%s [Index %04d] %s", levelId, index, names);
}

wxString WorkstationName(unsigned number) {
  return ksWorkstations::Get()->GetWorkstationName(number);
}

void AddTypes(ConfigurationTree::Item* root) {
  const TypeRegistry* registry = TypeRegistry::Get();
  ConfigurationTree::Item& levelTypes = root->Add("level_types");
  for (const auto& levelType : registry->GetLevelTypes()) {
    AddRouters(*levelType.second, &levelTypes.Add("Level: " + levelType.first));
  }
  ConfigurationTree::Item& switchTypes = root->Add("switch_types");
  for (const auto& switchType : registry->GetSwitchTypes()) {
    AddLevelBlock(switchType.second, &switchTypes.Add("Switch: " + switchType.first));
  }
  ConfigurationTree::Item& platformTypes = root->Add("platform_types");
  for (const auto& platformType : registry->GetPlatformTypes()) {
    ConfigurationTree::Item& typeItem = platformTypes.Add("Platform: " + platformType.first);
    for (const auto& entry : platformType.second.switches) {
      ConfigurationTree::Item& switchType =
          typeItem.Add("SwitchId: " + entry.first).Add("SwitchType: " + entry.second);
      // When the named switch type is not registered, its SwitchType item stays a leaf with no
      // levels.
      if (const SwitchType* found = registry->FindSwitchType(entry.second)) {
        AddLevelBlock(*found, &switchType);
      }
    }
  }
}

void AddNetworks(ConfigurationTree::Item* root) {
  ConfigurationTree::Item& networks = root->Add("Networks");
  for (const auto& network : NetworkManager::Get()->GetNetworks()) {
    ConfigurationTree::Item& networkItem = networks.Add(
        wxString::Format("Network %03u: '%s'", network.first, network.second->GetName()));
    for (const auto& platform : network.second->GetPlatforms()) {
      ConfigurationTree::Item& platformItem =
          networkItem.Add(wxString::Format("Platform #%02u [%s]: '%s'", platform.first,
                                           platform.second->GetType(), platform.second->GetName()));
      for (const auto& entry : platform.second->GetSwitches()) {
        const Switch& theSwitch = *entry.second;
        // The slot base is padded to four digits, for example "Main [Cam]: Slot 0012".
        ConfigurationTree::Item& switchItem = platformItem.Add(wxString::Format(
            "%s [%s]: Slot %04u", entry.first, theSwitch.GetSwitchType(), theSwitch.GetSlot()));
        for (const auto& level : theSwitch.GetLevels()) {
          const wxString names =
              PackageNames(level.second.type, level.second.destination,
                           [](const ksRouter* router, unsigned index) -> const ksPackage* {
                             return router->GetDestinationPackage(index);
                           });
          // The destination index is cast to int to match the %04d in RoutingLine.
          switchItem.Add(
              RoutingLine(level.first, static_cast<int>(level.second.destination), names));
        }
      }
    }
  }
}

void AddSources(ConfigurationTree::Item* root) {
  ConfigurationTree::Item& sources = root->Add("Sources");
  for (const auto& entry : SourceList::Get()->GetSources()) {
    const Source& source = entry.second;
    ConfigurationTree::Item& sourceItem = sources.Add(wxString::Format(
        "Source #%04u: %s [%s]", entry.first, source.GetName(), source.GetSwitchType()));
    for (const auto& level : source.GetLevels()) {
      const wxString names =
          PackageNames(level.second.second, static_cast<unsigned>(level.second.first),
                       [](const ksRouter* router, unsigned index) -> const ksPackage* {
                         return router->GetSourcePackage(index);
                       });
      sourceItem.Add(RoutingLine(level.first, level.second.first, names));
    }
  }
}

void AddWorkstations(ConfigurationTree::Item* root) {
  const WorkstationList* list = WorkstationList::Get();
  ConfigurationTree::Item& masters = root->Add("Master Workstations");
  for (unsigned number : list->GetMasters()) {
    masters.Add(wxString::Format("%03u: '%s'", number, WorkstationName(number)));
  }
  ConfigurationTree::Item& workstations = root->Add("Workstations");
  for (const auto& entry : list->GetWorkstations()) {
    ConfigurationTree::Item& workstationItem =
        workstations.Add(wxString::Format("%03u: '%s'", entry.first, WorkstationName(entry.first)));
    for (const auto& platform : entry.second->GetPlatformSources()) {
      ConfigurationTree::Item& platformItem =
          workstationItem.Add(wxString::Format("PlatformType: '%s'", platform.first));
      for (const auto& source : platform.second->GetSources()) {
        const Source* found = SourceList::Get()->Find(source.second);
        platformItem.Add(wxString::Format("%s=%04u: '%s'", source.first, source.second,
                                          found ? found->GetName() : wxString("Error")));
      }
    }
  }
  ConfigurationTree::Item& tarvins = root->Add("Tarvins");
  ConfigurationTree::Item* tarvin = nullptr;
  // A new Tarvin item opens whenever the tarvin number differs from that of the previous
  // membership. Memberships of one tarvin share an item only when they are adjacent in the list; a
  // later run with the same number gets a second item.
  unsigned tarvinNumber = 0;
  for (const auto& membership : list->GetTarvins()) {
    // The null test makes the first membership open an item even when its tarvin number is 0, the
    // initial value.
    if (!tarvin || membership.first != tarvinNumber) {
      tarvinNumber = membership.first;
      tarvin = &tarvins.Add(
          wxString::Format("Tarvin %03u: %s", tarvinNumber, WorkstationName(tarvinNumber)));
    }
    tarvin->Add(
        wxString::Format("%03u: %s", membership.second, WorkstationName(membership.second)));
  }
}

// The root is at depth 0, so a grandchild of the root is indented by four blanks.
void DumpItem(const ConfigurationTree::Item& item, int depth, wxString* out) {
  *out += wxString(' ', 2 * depth) + item.text + "\n";
  for (const ConfigurationTree::Item& child : item.children) DumpItem(child, depth + 1, out);
}

}  // namespace

ConfigurationTree::Item& ConfigurationTree::Item::Add(const wxString& childText) {
  // push_back may reallocate, which invalidates references returned earlier for siblings. The
  // helpers finish with one child before appending the next to the same parent.
  children.push_back(Item{childText, {}});
  return children.back();
}

void ConfigurationTree::PopulateTree() {
  // Assigning a fresh root drops the whole previous tree, so PopulateTree never appends to stale
  // items.
  root_ = Item{"configuration", {}};
  AddTypes(&root_);
  AddNetworks(&root_);
  AddSources(&root_);
  AddWorkstations(&root_);
}

void ConfigurationTree::Clear() { root_ = Item{}; }

wxString ConfigurationTree::Dump() const {
  wxString out;
  // After Clear the root has empty text and no children, so Dump returns an empty string rather
  // than a single blank line.
  if (!root_.text.empty() || !root_.children.empty()) DumpItem(root_, 0, &out);
  return out;
}
