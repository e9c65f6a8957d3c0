// Lists of numbers as configuration and slots write them: comma-separated numbers and ranges
// ("3-5,1"), written back as the plain ascending numbers ("1,3,4,5").
#pragma once

#include <wx/string.h>

#include <set>

class NumberList {
 public:
  // The highest last number of a range; a range beyond it is skipped like a malformed item, so
  // a typo cannot expand into millions of numbers.
  static constexpr unsigned kHighestRangeEnd = 9999;
  // The most numbers the items of one list may expand to, repeats counted: the numbers such
  // lists carry (workstations, networks) are few, and a longer list would hold the main thread.
  static constexpr unsigned kMaxListNumbers = 10000;

  // Adds the numbers of `text` to `numbers`; malformed items are skipped. False, and nothing is
  // added, when the items expand to more than kMaxListNumbers numbers (the caller logs it).
  static bool Parse(const wxString& text, std::set<unsigned>* numbers);
  // The numbers ascending, joined by "," without blanks or ranges.
  static wxString Format(const std::set<unsigned>& numbers);
};
