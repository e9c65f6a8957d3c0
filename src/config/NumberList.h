// Lists of numbers as configuration and slots write them: comma-separated numbers and ranges
// ("3-5,1"), written back as the plain ascending numbers ("1,3,4,5").
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>

// A set of numbers kept as ranges, so that "1-9999" is one entry, however it is read or written.
// Iterates over its numbers in ascending order.
class NumberSet {
 public:
  // first -> last, both included; the ranges neither overlap nor touch.
  using RangeMap = std::map<unsigned, unsigned>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = unsigned;
    using difference_type = std::ptrdiff_t;
    using pointer = const unsigned*;
    using reference = unsigned;

    const_iterator(RangeMap::const_iterator range, RangeMap::const_iterator end)
        : range_(range), end_(end), number_(range == end ? 0 : range->first) {}
    unsigned operator*() const { return number_; }
    const_iterator& operator++() {
      if (number_ == range_->second) {
        ++range_;
        number_ = range_ == end_ ? 0 : range_->first;
      } else {
        ++number_;
      }
      return *this;
    }
    bool operator==(const const_iterator& other) const {
      return range_ == other.range_ && number_ == other.number_;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    RangeMap::const_iterator range_, end_;
    unsigned number_;
  };

  using iterator = const_iterator;
  using value_type = unsigned;

  NumberSet() = default;
  NumberSet(std::initializer_list<unsigned> numbers) {
    for (unsigned number : numbers) Insert(number, number);
  }

  // Adds every number from `first` to `last` (first <= last).
  void Insert(unsigned first, unsigned last);
  bool Contains(unsigned number) const;
  bool empty() const { return ranges_.empty(); }
  // How many numbers it holds.
  uint64_t size() const;
  void clear() { ranges_.clear(); }
  void swap(NumberSet& other) { ranges_.swap(other.ranges_); }
  const RangeMap& Ranges() const { return ranges_; }

  const_iterator begin() const { return const_iterator(ranges_.begin(), ranges_.end()); }
  const_iterator end() const { return const_iterator(ranges_.end(), ranges_.end()); }
  bool operator==(const NumberSet& other) const { return ranges_ == other.ranges_; }
  bool operator!=(const NumberSet& other) const { return ranges_ != other.ranges_; }

 private:
  RangeMap ranges_;
};

class NumberList {
 public:
  // The highest last number of a range, so a typo cannot expand into millions of numbers.
  static constexpr unsigned kHighestRangeEnd = 9999;
  // The most numbers the items of one list may expand to, repeats counted: the numbers such
  // lists carry (workstations, networks) are few, and a longer list would hold the main thread.
  static constexpr unsigned kMaxListNumbers = 10000;

  // Adds the numbers of `text` to `numbers`; malformed items (not numbers, reversed ranges) are
  // skipped. False, and nothing is added, when an item is out of range (a number past 32 bits,
  // or a range that ends past kHighestRangeEnd) or the items expand to more than
  // kMaxListNumbers numbers: a list that cannot mean what it says is not taken in part. Then
  // `refusal`, when given, says why, to follow "list refused: " in the caller's line; an item
  // it names is escaped for the log.
  static bool Parse(const wxString& text, NumberSet* numbers, wxString* refusal = nullptr);
  // The numbers ascending, joined by "," without blanks or ranges.
  static wxString Format(const NumberSet& numbers);
};
