/*
 * Fills the process-wide workstation list from the `workstations` element and answers questions
 * about it. Load adds to what is there, so a reload needs Clear first. A platform entry is kept
 * only when TypeRegistry already knows its type, so the registry must be loaded before. Tarvin
 * memberships go into a multimap keyed by tarvin. SetNetworks changes a stored workstation and may
 * publish the new list to that workstation's networks slot through the GXP client.
 */
#include "config/WorkstationList.h"

#include <wx/xml/xml.h>

#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "config/NumberList.h"
#include "config/TypeRegistry.h"
#include "services/GXPClient.h"

namespace {

// `what`: "Master workstations", or "Workstation N networks"; `why` as NumberList::Parse says.
void ReportRefusedList(const wxString& what, const wxString& why) {
  ksLog::Get()->Log("WorkstationList", wxString::Format("%s list refused: %s", what, why));
}

void ReportNetworksRefused(unsigned workstation, const wxString& why) {
  ReportRefusedList(wxString::Format("Workstation %u networks", workstation), why);
}

}  // namespace

// Built on the first call and lives until exit; ResetForTests only clears it.
WorkstationList* WorkstationList::Get() {
  static WorkstationList list;
  return &list;
}

void WorkstationList::Load(const wxXmlNode& workstations) {
  for (const wxXmlNode* node = workstations.GetChildren(); node; node = node->GetNext()) {
    // Children of any other name are passed over.
    if (ConfigXml::IsElement(node, "master_workstations")) {
      wxString why;
      if (!NumberList::Parse(ConfigXml::Text(*node), &masters_, &why)) {
        ReportRefusedList("Master workstations", why);
      }
    } else if (ConfigXml::IsElement(node, "workstation")) {
      LoadWorkstation(*node);
    }
  }
}

void WorkstationList::LoadWorkstation(const wxXmlNode& node) {
  unsigned number = 0;
  // An `id` that does not read as a number drops the whole element without a line.
  if (!ConfigXml::ParseUnsigned(ConfigXml::Attribute(node, "id"), &number)) return;
  // The first element of a number wins; a later one is dropped whole, its tarvin memberships
  // included, because this returns before its children are read.
  if (workstations_.count(number)) return;
  auto workstation = std::make_unique<Workstation>(number);
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (ConfigXml::IsElement(child, "platform")) {
      const wxString type = ConfigXml::Attribute(*child, "type");
      // Exact-name lookup; a platform of unknown type is skipped with all its sources.
      if (!TypeRegistry::Get()->FindPlatformType(type)) continue;
      auto sources = std::make_unique<PlatformSources>(type);
      for (const wxXmlNode* source = child->GetChildren(); source; source = source->GetNext()) {
        if (!ConfigXml::IsElement(source, "source")) continue;
        unsigned index = 0;
        // A source without a readable index is skipped; its id goes in as written.
        if (!ConfigXml::ParseUnsigned(ConfigXml::Attribute(*source, "index"), &index)) continue;
        sources->AddSource(ConfigXml::Attribute(*source, "id"), index);
      }
      // The result is not checked: a second platform of the same type is deleted and the first
      // stays.
      workstation->AddPlatformSources(std::move(sources));
    } else if (ConfigXml::IsElement(child, "networks")) {
      wxString why;
      // A later `networks` element replaces an earlier one; a refused one leaves the earlier one
      // in place.
      if (!workstation->SetNetworks(ConfigXml::Text(*child), &why)) {
        ReportNetworksRefused(number, why);
      }
    } else if (ConfigXml::IsElement(child, "tarvin")) {
      unsigned tarvin = 0;
      if (ConfigXml::ParseUnsigned(ConfigXml::Text(*child), &tarvin)) {
        // Recorded at once; a repeated tarvin element adds the same pair again.
        tarvins_.emplace(tarvin, number);
      }
    }
  }
  workstations_.emplace(number, std::move(workstation));
}

// TypeRegistry is left alone.
void WorkstationList::Clear() {
  masters_.clear();
  workstations_.clear();
  tarvins_.clear();
}

const Workstation* WorkstationList::Find(unsigned workstation) const {
  const auto found = workstations_.find(workstation);
  return found == workstations_.end() ? nullptr : found->second.get();
}

bool WorkstationList::IsInTarvin(unsigned workstation, unsigned tarvin) const {
  // Only the members of that tarvin are scanned: tarvin 4 with members 2 and 9 answers true for 9
  // and false for 3.
  const auto members = tarvins_.equal_range(tarvin);
  for (auto member = members.first; member != members.second; ++member) {
    if (member->second == workstation) return true;
  }
  return false;
}

wxString WorkstationList::GetNetworksText(unsigned workstation) const {
  // Checked first, so a master that is also configured reads "MASTER".
  if (IsMaster(workstation)) return "MASTER";
  const Workstation* found = Find(workstation);
  return found ? found->GetNetworksText() : wxString();
}

bool WorkstationList::SetNetworks(unsigned workstation, const wxString& list,
                                  unsigned publishDevice) {
  // A master is refused even when it is also configured.
  if (IsMaster(workstation)) return false;
  const auto found = workstations_.find(workstation);
  if (found == workstations_.end()) return false;
  wxString why;
  if (!found->second->SetNetworks(list, &why)) {
    ReportNetworksRefused(workstation, why);
    return false;
  }
  // A configured number may lie beyond the slots: its networks change, but nothing is sent
  // to a slot of some other range or past the last one.
  if (publishDevice == kQuiet || workstation < 1 ||
      workstation > LastWorkstationNetworksSlot - kNetworksSlotBase) {
    return true;
  }
  // Without a client the change stands and true is still returned.
  if (GXPClient* client = GetClient()) {
    // Sends the stored set as NumberList formats it, not `list` as given.
    client->SendInfoTally(publishDevice, kNetworksSlotBase + workstation,
                          found->second->GetNetworksText(), 0, true, true);
  }
  return true;
}

bool WorkstationList::IsInAnyTarvin(unsigned workstation) const {
  // Walks every membership of every tarvin.
  for (const auto& [tarvin, member] : tarvins_) {
    if (member == workstation) return true;
  }
  return false;
}
