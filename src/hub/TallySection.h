// Tallies in the form the wire carries them, for the thousands of a poll's answers: each one's
// slot (a 4-byte big-endian number) and text (a 4-byte length, then its UTF-8), back to back,
// with their count kept beside. A driver writes its answers straight into one, and the hub
// passes one on to a connection without taking it apart.
#pragma once

#include <wx/string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One slot's text as UTF-8 bytes, strict (a frame holding anything else is refused where it is
// read).
struct SlotTally {
  unsigned slot = 0;
  std::string utf8;
};

class TallySection {
 public:
  // What a tally takes besides its text: its slot and its text's length.
  static constexpr size_t kTallyOverhead = 8;

  TallySection() = default;
  TallySection(const TallySection&) = default;
  TallySection& operator=(const TallySection&) = default;
  // A section moved from is left empty.
  TallySection(TallySection&& other) noexcept { *this = std::move(other); }
  TallySection& operator=(TallySection&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    used_ = std::exchange(other.used_, 0);
    count_ = std::exchange(other.count_, 0);
    other.bytes_.clear();
    return *this;
  }

  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The tallies' bytes, without their count.
  std::string_view Bytes() const { return std::string_view(bytes_.data(), used_); }

  // Appends a tally whose text is UTF-8 already.
  void Add(unsigned slot, const char* utf8, size_t size);
  void Add(const SlotTally& tally) { Add(tally.slot, tally.utf8.data(), tally.utf8.size()); }
  // Appends `text` as UTF-8, encoded in place. False, with nothing appended, when it holds a
  // value that is no character (a lone surrogate).
  bool Add(unsigned slot, const wxString& text);

  // Takes `size` bytes said to hold `count` tallies, checking every length and every text (strict
  // UTF-8). False, with `error` set and this section unchanged, when they do not.
  bool Assign(const unsigned char* bytes, size_t size, uint32_t count, wxString* error);

  // Calls visit(slot, utf8, size) for each tally, in order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    const char* at = bytes_.data();
    for (size_t i = 0; i < count_; ++i) {
      const uint32_t size = NumberAt(at + 4);
      visit(NumberAt(at), at + kTallyOverhead, static_cast<size_t>(size));
      at += kTallyOverhead + size;
    }
  }
  std::vector<SlotTally> ToTallies() const;

  void Reserve(size_t bytes) {
    if (bytes > bytes_.size()) bytes_.resize(bytes);
  }
  void Clear() {
    used_ = 0;
    count_ = 0;
  }

  // A 4-byte big-endian number, read or written in one move: a poll does each thousands of times.
  static uint32_t NumberAt(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return FromHost(value);
  }
  static void PutNumber(uint32_t value, char* at) {
    value = FromHost(value);
    std::memcpy(at, &value, 4);
  }

 private:
  // Between host and big-endian order, both ways.
  static uint32_t FromHost(uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(value);
#else
    return value;
#endif
  }
  // Room for `more` bytes after those used: a poll appends thousands of small tallies, so the
  // buffer grows by doubling and is never filled byte by byte.
  char* Room(size_t more) {
    if (used_ + more > bytes_.size()) bytes_.resize(std::max(2 * bytes_.size(), used_ + more));
    return &bytes_[used_];
  }

  std::string bytes_;  // the first used_ bytes hold the tallies
  size_t used_ = 0;
  size_t count_ = 0;
};
