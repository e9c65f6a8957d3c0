/*
 * Turns a slot number into the text that slot shows, reading a switch's fields, the platform
 * sources, network pins or workstation texts through the network manager and the configuration
 * lists; a slot in none of these ranges gives empty text.
 */
#include "engine/SlotTexts.h"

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

namespace {

// A number's decimal digits, as std::to_wstring spells them, without its trip through a format.
void AssignNumber(int value, wxString* text) {
  // Twelve places hold the longest int, ten digits and a minus sign; digits are written from the
  // end backwards, so -305 fills '5', '0', '3', then '-'.
  wchar_t digits[12];
  wchar_t* const end = digits + 12;
  wchar_t* first = end;
  // Negating in unsigned arithmetic keeps the most negative int from overflowing, and the do loop
  // still writes one '0' for zero.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = L'-';
  text->assign(first, static_cast<size_t>(end - first));
}

}  // namespace

wxString Value(const NetworkManager& manager, unsigned slot) {
  wxString text;
  ValueInto(manager, slot, &text);
  return text;
}

void ValueInto(const NetworkManager& manager, unsigned slot, wxString* text) {
  if (slot >= FirstSwitchSlot && slot < PlatformSourceSlot) {
    // Slot 125 asks for switch 12 and, below, its offset 5; a switch number with no switch gives
    // empty text.
    const Switch* theSwitch = manager.FindSwitch(slot / 10);
    if (!theSwitch) {
      text->clear();
      return;
    }
    switch (slot % 10) {
      case kCurrentSource:
      case kNextSource:
      case kState:
      case kOfferedBy:
      case kRequestedBy:
      case kSustainingSource:
        AssignNumber(SwitchNumber(*theSwitch, slot % 10), text);
        return;
      case kCompareText:
        *text = theSwitch->GetCompareText();
        return;
      case kLinkedSwitch:
        *text = "0";
        return;
      default:
        text->clear();
        return;
    }
  }
  if (slot >= PlatformSourceSlot &&
      slot < PlatformSourceSlot + NetworkManager::kPlatformSourceCount) {
    *text = manager.GetPlatformSources()[slot - PlatformSourceSlot];
    return;
  }
  // Network ids 1 to 100 follow NetworkPinSlot; the base slot itself shows nothing.
  if (slot > NetworkPinSlot && slot <= NetworkPinSlot + 100) {
    const Network* network = manager.FindNetwork(slot - NetworkPinSlot);
    if (network) {
      *text = network->GetPin();
    } else {
      text->clear();
    }
    return;
  }
  const unsigned workstationBase = WorkstationList::kNetworksSlotBase;
  // Workstation numbers 1 to 998 past the base; the base itself and anything above show nothing.
  if (slot > workstationBase && slot < workstationBase + 999) {
    *text = WorkstationList::Get()->GetNetworksText(slot - workstationBase);
    return;
  }
  text->clear();
}

bool ReadNumber(const wxString& text, int* value) { return ConfigXml::ParseSigned(text, value); }

const Source* FindSource(int number) {
  // A negative number would wrap to a huge unsigned one, so it is turned away before the lookup.
  return number < 0 ? nullptr : SourceList::Get()->Find(static_cast<unsigned>(number));
}

}  // namespace SlotTexts
