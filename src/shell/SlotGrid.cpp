/*
 * Fills the data grid from the network manager's model: six value rows and a compare row per
 * switch, a PIN row per network at 2100 plus its id, platform switch slots 2000 to 2100, and
 * workstation rows at 3000 plus the workstation number. Each write goes through SetCell, which
 * does nothing when the view shows no configuration pages. OnRoutingChanged refreshes a single
 * slot after a routing event.
 */
#include "shell/SlotGrid.h"

#include "config/SourceList.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "services/ksRouter.h"
#include "shell/DriverView.h"

bool SlotGrid::Shown() const { return view_->ShowsConfigurationPages(); }

void SlotGrid::SetCell(unsigned slot, int column, const wxString& text) {
  if (Shown()) view_->SetGridCell(slot, column, text);
}

void SlotGrid::Clear() {
  if (Shown()) view_->ClearGrid();
}

void SlotGrid::PopulateGrid() {
  if (!Shown()) return;
  view_->ClearGrid();
  NetworkManager* manager = NetworkManager::Get();
  for (const auto& [id, network] : manager->GetNetworks()) {
    for (const auto& [position, platform] : network->GetPlatforms()) {
      for (const auto& [switchId, theSwitch] : platform->GetSwitches()) ShowSwitchRows(*theSwitch);
    }
    // Network id 3, for example, gets its name and PIN in row 2103.
    SetCell(2100 + id, 0, wxString::Format("'%s' PIN", network->GetName()));
    SetCell(2100 + id, 1, network->GetPin());
  }
  // Slot 2042 is labelled "Platform Switch #042" and shows the manager's value for 2042.
  for (unsigned slot = 2000; slot <= 2100; ++slot) {
    SetCell(slot, 0, wxString::Format("Platform Switch #%03u", slot - 2000));
    SetCell(slot, 1, manager->GetSlotValue(slot));
  }
  const WorkstationList* workstations = WorkstationList::Get();
  for (unsigned w = 1; w <= 999; ++w) {
    // Numbers that are neither listed nor a master get no row.
    if (!workstations->Find(w) && !workstations->IsMaster(w)) continue;
    SetCell(3000 + w, 0, ksWorkstations::Get()->GetWorkstationName(w));
    SetCell(3000 + w, 1, workstations->GetNetworksText(w));
  }
}

void SlotGrid::ShowSwitchRows(const Switch& theSwitch) {
  if (!Shown()) return;
  NetworkManager* manager = NetworkManager::Get();
  const Platform* platform = theSwitch.GetPlatform();
  const wxString where = wxString::Format("%s-%s-%s", platform->GetNetwork()->GetName(),
                                          platform->GetName(), theSwitch.GetId());
  const unsigned slot = theSwitch.GetSlot();
  // From the switch's slot, say 100, rows 100 to 105 hold NOW, NEXT, STATUS, WS OFF, WS REQ and
  // SUS, and 106 holds the compare text.
  const struct {
    const char* label;
    int value;
  } rows[] = {
      {"[NOW]", theSwitch.GetCurrentSource()},
      {"[NEXT]", theSwitch.GetNextSource()},
      {"[STATUS]", static_cast<int>(theSwitch.GetState())},
      {"[WS OFF]", theSwitch.GetOfferedBy()},
      {"[WS REQ]", theSwitch.GetRequestedBy()},
      {"[SUS]", theSwitch.GetSustainingSource()},
  };
  for (unsigned k = 0; k < 6; ++k) {
    SetCell(slot + k, 0, wxString::Format("%s %s", rows[k].label, where));
    SetCell(slot + k, 1,
            wxString::Format("%d (%s)", rows[k].value, manager->GetSlotValue(slot + k)));
  }
  const int sustaining = theSwitch.GetSustainingSource();
  // A negative sustaining source, or one not in the source list, leaves column 2 untouched.
  if (const Source* source = sustaining >= 0 ? SourceList::Get()->Find(sustaining) : nullptr) {
    SetCell(slot + 5, 2, source->GetName());
  }
  SetCell(slot + 6, 0, "[COMP] " + where);
  SetCell(slot + 6, 1, theSwitch.GetCompareText());
}

void SlotGrid::OnRoutingChanged(const NetworkEvent& event) {
  if (!Shown()) return;
  // The event's int carries the slot and its extra long the source number.
  const unsigned slot = static_cast<unsigned>(event.GetInt());
  SetCell(slot, 1, NetworkManager::Get()->GetSlotValue(slot));
  // Only slots ending in 0 or 1 get a source name in column 2; a negative or unknown source shows
  // "Error".
  if (slot % 10 == 0 || slot % 10 == 1) {
    const long value = event.GetExtraLong();
    const Source* source = value >= 0 ? SourceList::Get()->Find(value) : nullptr;
    SetCell(slot, 2, source ? source->GetName() : wxString("Error"));
  }
}
