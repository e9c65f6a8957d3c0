#include "engine/SlotTexts.h"

#include <string>

#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "slots/SlotMap.h"

namespace SlotTexts {

using namespace SwitchSlot;

int StateNumber(const Switch& theSwitch) { return static_cast<int>(theSwitch.GetState()); }

int SwitchNumber(const Switch& theSwitch, unsigned offset) {
  switch (offset) {
    case kCurrentSource:
      return theSwitch.GetCurrentSource();
    case kNextSource:
      return theSwitch.GetNextSource();
    case kState:
      return StateNumber(theSwitch);
    case kOfferedBy:
      return theSwitch.GetOfferedBy();
    case kRequestedBy:
      return theSwitch.GetRequestedBy();
    case kSustainingSource:
      return theSwitch.GetSustainingSource();
    default:
      return 0;
  }
}

wxString Value(const NetworkManager& manager, unsigned slot) {
  if (slot >= FirstSwitchSlot && slot < PlatformSourceSlot) {
    const Switch* theSwitch = manager.FindSwitch(slot / 10);
    if (!theSwitch) return wxString();
    switch (slot % 10) {
      case kCurrentSource:
      case kNextSource:
      case kState:
      case kOfferedBy:
      case kRequestedBy:
      case kSustainingSource:
        // Not Format: a poll formats every switch's numbers, and Format parses its pattern each time.
        return wxString(std::to_wstring(SwitchNumber(*theSwitch, slot % 10)));
      case kCompareText:
        return theSwitch->GetCompareText();
      case kLinkedSwitch:
        return "0";
      default:
        return wxString();
    }
  }
  if (slot >= PlatformSourceSlot &&
      slot < PlatformSourceSlot + NetworkManager::kPlatformSourceCount) {
    return manager.GetPlatformSources()[slot - PlatformSourceSlot];
  }
  if (slot > NetworkPinSlot && slot <= NetworkPinSlot + 100) {
    const Network* network = manager.FindNetwork(slot - NetworkPinSlot);
    return network ? network->GetPin() : wxString();
  }
  const unsigned workstationBase = WorkstationList::kNetworksSlotBase;
  if (slot > workstationBase && slot < workstationBase + 999) {
    return WorkstationList::Get()->GetNetworksText(slot - workstationBase);
  }
  return wxString();
}

bool ReadNumber(const wxString& text, int* value) { return ConfigXml::ParseSigned(text, value); }

const Source* FindSource(int number) {
  return number < 0 ? nullptr : SourceList::Get()->Find(static_cast<unsigned>(number));
}

}  // namespace SlotTexts
