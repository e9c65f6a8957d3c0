/*
 * Writes and reads tallies in a TallySection's wire form. Add appends one tally straight into the
 * buffer that Room grows. Assign checks a received frame in full before taking it. ToTallies
 * copies the tallies out through ForEach, which walks the stored lengths unchecked, so Add and
 * Assign must keep used_ and count_ true to the bytes.
 */
#include "hub/TallySection.h"

#include <algorithm>

#include "hub/Utf8Text.h"

void TallySection::Add(unsigned slot, const char* utf8, size_t size) {
  char* const at = Room(kTallyOverhead + size);
  PutNumber(slot, at);
  PutNumber(static_cast<uint32_t>(size), at + 4);
  std::copy(utf8, utf8 + size, at + kTallyOverhead);
  used_ += kTallyOverhead + size;
  ++count_;
}

bool TallySection::Add(unsigned slot, const wxString& text) {
  // Reserves the worst case for every character, encodes after the overhead, and writes the slot
  // and length only once the real size is known; on failure used_ stays put, so nothing is
  // appended.
  char* const at = Room(kTallyOverhead + kMostUtf8PerCharacter * text.length());
  const char* const end = WriteUtf8(text, at + kTallyOverhead);
  if (!end) return false;
  // Overhead included: "ab" gives 10, so its length field says 2.
  const size_t size = static_cast<size_t>(end - at);
  PutNumber(slot, at);
  PutNumber(static_cast<uint32_t>(size - kTallyOverhead), at + 4);
  used_ += size;
  ++count_;
  return true;
}

bool TallySection::Assign(const unsigned char* bytes, size_t size, uint32_t count,
                          wxString* error) {
  // Each tally takes at least its overhead: a count the bytes cannot hold is refused at once.
  if (count > size / kTallyOverhead) {
    if (error) *error = wxString::Format("%u tallies cannot fit", count);
    return false;
  }
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kTallyOverhead) {
      if (error) *error = "the frame ends inside a field";
      return false;
    }
    const uint32_t length = NumberAt(reinterpret_cast<const char*>(bytes + at + 4));
    at += kTallyOverhead;
    // at never passes size, so size - at cannot wrap.
    if (length > size - at) {
      if (error) *error = "a text runs past the end of the frame";
      return false;
    }
    if (!IsStrictUtf8(bytes + at, length)) {
      if (error) *error = "a text is not valid UTF-8";
      return false;
    }
    at += length;
  }
  // With size 20, count 1 and a length of 4, at ends at 12 and 8 bytes are left over, so the frame
  // is refused.
  if (at != size) {
    if (error) *error = wxString::Format("%zu bytes left over after the frame", size - at);
    return false;
  }
  bytes_.assign(reinterpret_cast<const char*>(bytes), size);
  used_ = size;
  count_ = count;
  return true;
}

std::vector<SlotTally> TallySection::ToTallies() const {
  std::vector<SlotTally> tallies;
  tallies.reserve(count_);
  ForEach([&](unsigned slot, const char* utf8, size_t size) {
    tallies.push_back({slot, std::string(utf8, size)});
  });
  return tallies;
}
