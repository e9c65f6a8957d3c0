// What a standby has seen of its device's model slots, and the catch-up it publishes when it
// takes over.
//
// A command can reach a standby while the active instance is stopped and not yet replaced: the
// standby applies it to its model, but a standby publishes nothing, so the hub (or the bucket)
// and every panel keep the old values. On becoming TxRx the instance compares its model with
// what it last saw published and sends every slot that differs, once, in one batch.
#pragma once

#include <wx/string.h>

#include <bitset>
#include <functional>
#include <utility>
#include <vector>

#include "slots/SlotMap.h"

class TakeoverSync {
 public:
  // The model's slots: the switches, platform sources, network PINs and workstation networks.
  static constexpr unsigned kFirst = FirstSwitchSlot;
  static constexpr unsigned kLast = 3999;

  TakeoverSync();

  // A tally of the active instance (or its answer to this standby's query) for `slot`.
  void OnMirrored(unsigned slot, const wxString& text);
  // Forgets everything seen: what this instance publishes as TxRx is not followed here.
  void Forget();

  // Every slot seen whose model value (from `value`; false: not answered) differs from the one
  // seen, in slot order; then forgets. Slots never seen are left out: nothing says what the hub
  // holds for them.
  std::vector<std::pair<unsigned, wxString>> TakeDifferences(
      const std::function<bool(unsigned slot, wxString* text)>& value);

 private:
  std::vector<wxString> seen_;             // by slot - kFirst
  std::bitset<kLast - kFirst + 1> known_;  // seen_[i] holds what was seen
};
