// The texts of the device's slots as polls, the data grid and the state file read them, and the
// numbers that slot texts hold: a switch's fields, sources by number.
#pragma once

#include <wx/string.h>

class NetworkManager;
class Source;
class Switch;

namespace SlotTexts {

// The text of any slot of the device; empty for a slot that shows nothing.
wxString Value(const NetworkManager& manager, unsigned slot);
// The same into `text`, for a poll's walk over every slot: no text made and copied per slot.
void ValueInto(const NetworkManager& manager, unsigned slot, wxString* text);
// The number the switch shows in its slot + `offset` (current, next and sustaining source,
// state, offered by, requested by); 0 for an offset that holds no number.
int SwitchNumber(const Switch& theSwitch, unsigned offset);
int StateNumber(const Switch& theSwitch);
// Reads a number of a switch slot: optional leading blanks, optional minus sign, digits,
// nothing after, within 32 bits.
bool ReadNumber(const wxString& text, int* value);
// The source that a slot's number stands for; null for none (negative) or an unknown one.
const Source* FindSource(int number);

}  // namespace SlotTexts
