/*
 * Reads a device's XML configuration into the board's labels. LoadBoardLabels loads the document
 * and passes each networks, sources and regions_crash element found directly under the root to its
 * reader. Each reader appends to a local BoardDeviceLabels, which replaces the caller's only after
 * the whole file is read. Elements with other names are skipped at every level. Entries whose
 * number does not parse, falls out of range or repeats are dropped, and the first one read stays.
 * HubBoardLabels builds the shape used when there is no file.
 */
#include "board/BoardLabels.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include <set>

#include "config/ConfigXml.h"
#include "load/NetworkLoader.h"
#include "slots/SlotMap.h"

namespace {

void ReadNetworks(const wxXmlNode& networks, BoardDeviceLabels* labels) {
  // Shared by every network and platform of the file, so a switch number is unique across the
  // whole device: a second switch with slot base 5 in another platform is dropped.
  std::set<unsigned> numbers;
  for (const wxXmlNode* n = networks.GetChildren(); n; n = n->GetNext()) {
    if (!ConfigXml::IsElement(n, "network")) continue;
    BoardNetworkLabel network;
    network.id = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*n, "id", "0"));
    network.name = ConfigXml::Attribute(*n, "name");
    for (const wxXmlNode* p = n->GetChildren(); p; p = p->GetNext()) {
      if (!ConfigXml::IsElement(p, "platform")) continue;
      BoardPlatformLabel platform;
      platform.name = ConfigXml::Attribute(*p, "name");
      for (const wxXmlNode* s = p->GetChildren(); s; s = s->GetNext()) {
        if (!ConfigXml::IsElement(s, "switch")) continue;
        BoardSwitchLabel label;
        label.number = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*s, "slot_base", "0"));
        label.id = ConfigXml::Attribute(*s, "id");
        // The driver refuses these too: they never publish.
        if (label.number == 0 || label.number > NetworkLoader::kHighestSwitchNumber ||
            !numbers.insert(label.number).second) {
          continue;
        }
        platform.switches.push_back(label);
      }
      // A platform is kept even when all its switches were dropped, and it then shows an empty
      // list.
      network.platforms.push_back(std::move(platform));
    }
    labels->networks.push_back(std::move(network));
  }
}

void ReadSources(const wxXmlNode& sources, BoardDeviceLabels* labels) {
  for (const wxXmlNode* s = sources.GetChildren(); s; s = s->GetNext()) {
    if (!ConfigXml::IsElement(s, "source")) continue;
    int number = 0;
    if (!ConfigXml::ParseSigned(ConfigXml::Attribute(*s, "index"), &number)) continue;
    labels->sources.emplace(number, ConfigXml::Attribute(*s, "name"));  // the first one stays
  }
}

void ReadRegions(const wxXmlNode& regions, BoardDeviceLabels* labels) {
  std::set<unsigned> slots;
  for (const wxXmlNode* r = regions.GetChildren(); r; r = r->GetNext()) {
    if (!ConfigXml::IsElement(r, "site")) continue;
    unsigned slot = 0;
    if (!ConfigXml::ParseUnsigned(ConfigXml::Attribute(*r, "slot"), &slot)) continue;
    if (slot < FirstRegionSlot || slot > LastRegionSlot || !slots.insert(slot).second) continue;
    labels->regions.push_back({slot, ConfigXml::Attribute(*r, "name")});
  }
}

}  // namespace

bool LoadBoardLabels(const wxString& path, unsigned device, BoardDeviceLabels* labels,
                     wxString* error) {
  if (!wxFileName::FileExists(path)) {
    *error = wxString::Format("'%s' does not exist", path);
    return false;
  }
  wxXmlDocument document;
  {
    wxLogNull quiet;  // the failure is reported below, once
    if (!document.Load(path) || !document.GetRoot()) {
      *error = wxString::Format("'%s' is not an XML document", path);
      return false;
    }
  }
  BoardDeviceLabels read;
  read.device = device;
  const wxXmlNode& root = *document.GetRoot();
  // Several networks elements add up: each appends its networks after those read before it.
  for (const wxXmlNode* child = root.GetChildren(); child; child = child->GetNext()) {
    if (ConfigXml::IsElement(child, "networks")) {
      ReadNetworks(*child, &read);
    } else if (ConfigXml::IsElement(child, "sources")) {
      ReadSources(*child, &read);
    } else if (ConfigXml::IsElement(child, "regions_crash")) {
      ReadRegions(*child, &read);
    }
  }
  *labels = std::move(read);
  return true;
}

BoardDeviceLabels HubBoardLabels(unsigned device) {
  BoardDeviceLabels labels;
  labels.device = device;
  labels.fromHub = true;
  // One network and one platform, both without names or switches. FindOrAddSwitch puts every
  // switch it discovers into this first platform, and it adds none when the platform is missing.
  labels.networks.push_back(BoardNetworkLabel{});
  labels.networks.back().platforms.push_back(BoardPlatformLabel{});
  return labels;
}
