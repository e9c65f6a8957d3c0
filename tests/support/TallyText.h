// Tallies made from and read as text, for tests that speak in texts rather than UTF-8 bytes.
#pragma once

#include <wx/string.h>

#include "hub/HubMessage.h"
#include "hub/Utf8Text.h"

inline HubMessage::Tally TallyOf(unsigned slot, const wxString& text) {
  HubMessage::Tally tally{slot, {}};
  EncodeUtf8(text, &tally.utf8);
  return tally;
}

inline wxString TextOf(const HubMessage::Tally& tally) { return TextOfUtf8(tally.utf8); }
