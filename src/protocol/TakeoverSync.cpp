/*
 * Keeps, for each model slot, the last mirrored text and whether one was seen. TakeDifferences
 * compares these with current answers, then forgets them all.
 */
#include "protocol/TakeoverSync.h"

TakeoverSync::TakeoverSync() : seen_(kLast - kFirst + 1) {}

void TakeoverSync::OnMirrored(unsigned slot, const wxString& text) {
  if (slot < kFirst || slot > kLast) return;
  seen_[slot - kFirst] = text;
  known_.set(slot - kFirst);
}

void TakeoverSync::Forget() {
  // If nothing was seen, every text is already empty, so the clearing loop is skipped.
  if (known_.none()) return;
  for (wxString& text : seen_) text.clear();
  known_.reset();
}

std::vector<std::pair<unsigned, wxString>> TakeoverSync::TakeDifferences(
    const std::function<bool(unsigned slot, wxString* text)>& value) {
  std::vector<std::pair<unsigned, wxString>> differences;
  wxString text;
  for (unsigned slot = kFirst; slot <= kLast; ++slot) {
    if (!known_.test(slot - kFirst)) continue;
    text.clear();
    if (value(slot, &text) && text != seen_[slot - kFirst]) differences.emplace_back(slot, text);
  }
  Forget();
  return differences;
}
