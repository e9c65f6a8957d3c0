#include "config/NumberList.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/LogText.h"
#include "config/ConfigXml.h"

void NumberSet::Insert(unsigned first, unsigned last) {
  // Wider than the numbers, so that the number after the highest one does not wrap round.
  uint64_t low = first;
  uint64_t high = last;
  auto next = ranges_.upper_bound(first);
  if (next != ranges_.begin()) {
    const auto before = std::prev(next);
    if (uint64_t{before->second} + 1 >= low) {
      low = before->first;
      high = std::max<uint64_t>(high, before->second);
      next = before;
    }
  }
  // Every range that the new one overlaps or touches joins it.
  while (next != ranges_.end() && next->first <= high + 1) {
    high = std::max<uint64_t>(high, next->second);
    next = ranges_.erase(next);
  }
  ranges_.emplace_hint(next, static_cast<unsigned>(low), static_cast<unsigned>(high));
}

bool NumberSet::Contains(unsigned number) const {
  auto found = ranges_.upper_bound(number);
  if (found == ranges_.begin()) return false;
  --found;
  return number <= found->second;
}

uint64_t NumberSet::size() const {
  uint64_t count = 0;
  for (const auto& [first, last] : ranges_) count += uint64_t{last} - first + 1;
  return count;
}

namespace {

enum class Item { kMalformed, kNumber, kTooLarge };

// Reads [begin, end) as a decimal number in full (leading blanks allowed): too large when it
// is one but does not fit 32 bits.
Item ReadNumber(const wxChar* begin, const wxChar* end, unsigned* value) {
  if (ConfigXml::ParseUnsigned(begin, end, value)) return Item::kNumber;
  while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
  if (begin == end) return Item::kMalformed;
  return std::all_of(begin, end, [](wxChar c) { return c >= '0' && c <= '9'; }) ? Item::kTooLarge
                                                                                : Item::kMalformed;
}

}  // namespace

bool NumberList::Parse(const wxString& text, NumberSet* numbers, wxString* refusal) {
  // The ranges are collected and counted first, so a refused list adds nothing and the count
  // stops at the first item past the bound.
  std::vector<std::pair<unsigned, unsigned>> ranges;
  unsigned count = 0;
  const wxChar* const end = text.wc_str() + text.length();
  for (const wxChar* item = text.wc_str();; ++item) {
    const wxChar* const itemEnd = std::find(item, end, wxChar(','));
    const wxChar* const hyphen = std::find(item, itemEnd, wxChar('-'));
    unsigned first = 0;
    const Item head = ReadNumber(item, hyphen, &first);
    unsigned last = first;
    const Item tail = head == Item::kNumber && hyphen != itemEnd
                          ? ReadNumber(hyphen + 1, itemEnd, &last)
                          : Item::kMalformed;
    if (head == Item::kTooLarge || tail == Item::kTooLarge ||
        (tail == Item::kNumber && last >= first && last > kHighestRangeEnd)) {
      if (refusal) {
        *refusal =
            wxString::Format("item '%s' is out of range (numbers up to %u, ranges up to %u)",
                             EscapeForLog(wxString(item, static_cast<size_t>(itemEnd - item))),
                             UINT32_MAX, kHighestRangeEnd);
      }
      return false;
    }
    if (tail != Item::kNumber) last = first;
    if (head == Item::kNumber && last >= first) {
      // At most kHighestRangeEnd + 1 per item, so the sum cannot wrap before the check.
      count += last - first + 1;
      if (count > kMaxListNumbers) {
        if (refusal) {
          *refusal = wxString::Format("it expands to more than %u numbers", kMaxListNumbers);
        }
        return false;
      }
      ranges.emplace_back(first, last);
    }
    if (itemEnd == end) break;
    item = itemEnd;
  }
  // Lists mostly run in order ("1,2,3"): joined here first, they reach the set as few ranges.
  std::sort(ranges.begin(), ranges.end());
  size_t joined = 0;
  for (size_t k = 1; k < ranges.size(); ++k) {
    if (uint64_t{ranges[joined].second} + 1 >= ranges[k].first) {
      ranges[joined].second = std::max(ranges[joined].second, ranges[k].second);
    } else {
      ranges[++joined] = ranges[k];
    }
  }
  if (!ranges.empty()) ranges.resize(joined + 1);
  for (const auto& [first, last] : ranges) numbers->Insert(first, last);
  return true;
}

wxString NumberList::Format(const NumberSet& numbers) {
  std::string text;
  char digits[16];
  for (const auto& [first, last] : numbers.Ranges()) {
    // Stops at `last` itself: a range ending at the highest number must not wrap round.
    for (unsigned number = first;; ++number) {
      if (!text.empty()) text += ',';
      const auto written = std::to_chars(digits, digits + sizeof(digits), number);
      text.append(digits, written.ptr);
      if (number == last) break;
    }
  }
  return wxString::FromAscii(text.data(), text.size());
}
