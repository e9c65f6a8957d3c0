/*
 * Tests NumberList and the ConfigXml helpers. NumberList reads comma lists of numbers and ranges
 * into a NumberSet and writes a set back as plain ascending numbers. ConfigXml compares element
 * and attribute names and reads numbers. The cases pin down which items are skipped, how touching
 * ranges join, the bound on how many numbers one list may expand to, and the refusal of a list
 * with an item out of range.
 */
#include <gtest/gtest.h>
#include <wx/xml/xml.h>

#include <iterator>

#include "config/ConfigXml.h"
#include "config/NumberList.h"
#include "support/WxPrinters.h"

namespace {

struct ListCase {
  const char* text;
  NumberSet numbers;
  const char* writtenBack;
};

TEST(NumberListTest, ParsesItemsAndWritesBackPlainNumbers) {
  // A blank is allowed before an item and after its dash, but not before the dash, so "5 -6" adds
  // nothing. A dash followed by nothing or by a non-number reads as the single number before it,
  // and an item starting with a dash is skipped.
  const ListCase cases[] = {
      {"3-5,1", {1, 3, 4, 5}, "1,3,4,5"},
      // The blank before 7 is allowed; the reversed range and the x are skipped.
      {"1-3, 7,9-8,x", {1, 2, 3, 7}, "1,2,3,7"},
      {"5-", {5}, "5"},
      {"5-x", {5}, "5"},
      {"5 -6", {}, ""},
      {"", {}, ""},
      {",,4,,", {4}, "4"},
      {"2,2,1-2", {1, 2}, "1,2"},
      {"-3,4", {4}, "4"},
      {"3- 4", {3, 4}, "3,4"},
      // Ranges are bounded so that a typo cannot expand into millions of numbers (a range past
      // the bound is refused whole, below).
      {"9998-9999", {9998, 9999}, "9998,9999"},
      {"12345", {12345}, "12345"},
      // A reversed range is skipped before its end is looked at.
      {"10001-10000,3", {3}, "3"},
      // The highest number stands for itself; counting on from it must not wrap round.
      {"4294967295", {4294967295u}, "4294967295"},
  };
  for (const ListCase& c : cases) {
    NumberSet numbers;
    EXPECT_TRUE(NumberList::Parse(c.text, &numbers)) << c.text;
    EXPECT_EQ(numbers, c.numbers) << c.text;
    EXPECT_EQ(NumberList::Format(numbers), c.writtenBack) << c.text;
  }
}

TEST(NumberListTest, ParseAddsToWhatIsThere) {
  NumberSet numbers = {9};
  // 9 was already in the set and stays once.
  EXPECT_TRUE(NumberList::Parse("1,9", &numbers));
  EXPECT_EQ(numbers, (NumberSet{1, 9}));
}

TEST(NumberListTest, RangesStayRangesWhateverTheirOrder) {
  using Ranges = NumberSet::RangeMap;
  struct Case {
    const char* text;
    Ranges ranges;
  };
  const Case cases[] = {
      {"1-9999", {{1, 9999}}},
      {"3-5,1", {{1, 1}, {3, 5}}},
      {"1,2,3", {{1, 3}}},
      {"3,2,1", {{1, 3}}},
      {"5-9,1-4", {{1, 9}}},  // touching ranges join
      {"1-3,7-9,4-6", {{1, 9}}},
      {"2-8,4-5,1", {{1, 8}}},
      {"4-5,1-9", {{1, 9}}},
      {"1-3,5-7,9-11,2-10", {{1, 11}}},
      {"10,1-2,5", {{1, 2}, {5, 5}, {10, 10}}},
      {"0,4294967295,4294967294", {{0, 0}, {4294967294u, 4294967295u}}},
  };
  for (const Case& c : cases) {
    NumberSet numbers;
    ASSERT_TRUE(NumberList::Parse(c.text, &numbers)) << c.text;
    EXPECT_EQ(numbers.Ranges(), c.ranges) << c.text;
    uint64_t count = 0;
    // The neighbours just outside each range must be absent, checked only where they exist so
    // first - 1 and last + 1 cannot wrap. The count is 64-bit because a range from 0 to 4294967295
    // holds one more number than unsigned can.
    for (const auto& [first, last] : c.ranges) {
      count += uint64_t{last} - first + 1;
      for (unsigned edge : {first, last}) EXPECT_TRUE(numbers.Contains(edge)) << c.text;
      if (first > 0) {
        EXPECT_FALSE(numbers.Contains(first - 1)) << c.text;
      }
      if (last < 4294967295u) {
        EXPECT_FALSE(numbers.Contains(last + 1)) << c.text;
      }
    }
    // size() and walking the set must both give the sum of the range lengths.
    EXPECT_EQ(numbers.size(), count) << c.text;
    EXPECT_EQ(static_cast<uint64_t>(std::distance(numbers.begin(), numbers.end())), count);
  }
}

wxString Repeated(const wxString& item, unsigned times) {
  wxString text;
  for (unsigned i = 0; i < times; ++i) text += item;
  return text;
}

// The items of one list may expand to kMaxListNumbers numbers, repeats counted; a longer list
// is refused whole, whatever its end holds, and adds nothing.
TEST(NumberListTest, AListExpandingPastTheBoundIsRefusedWhole) {
  // The refusal texts below show kHighestRangeEnd as 9999 and kMaxListNumbers as 10000.
  static_assert(NumberList::kMaxListNumbers == NumberList::kHighestRangeEnd + 1,
                "the cases below sit on the bound");
  struct Case {
    wxString text;
    bool accepted;
    size_t count;  // numbers in the set afterwards (which held 0)
  };
  // The set starts as {0}. "1-9999,0" expands to 9999 + 1 = 10000 numbers and is accepted, leaving
  // 0 to 9999. One more item makes 10001, and the refused list leaves the set at size 1.
  const Case cases[] = {
      {"1-9999,0", true, 10000},
      {"1-9999,1", true, 10000},  // a repeat counts
      {"1-9999,0,1", false, 1},
      {"0-9999", true, 10000},
      {"9999,0-9999", false, 1},
      {"1-9999,x,,9-1", true, 10000},  // skipped items count nothing
      {Repeated("1,", NumberList::kMaxListNumbers), true, 2},
      {Repeated("1,", NumberList::kMaxListNumbers + 1), false, 1},
      // The list that once held start-up for most of a minute.
      {Repeated("1-9999,", 200000), false, 1},
  };
  for (const Case& c : cases) {
    NumberSet numbers = {0};
    EXPECT_EQ(NumberList::Parse(c.text, &numbers), c.accepted) << c.text.Left(40);
    EXPECT_EQ(numbers.size(), c.count) << c.text.Left(40);
  }
}

// An item out of range cannot mean what it says: the whole list is refused, adds nothing, and
// the refusal names the item (escaped, for the log line it goes into).
TEST(NumberListTest, AListWithAnItemOutOfRangeIsRefusedWhole) {
  // The refused item is quoted as written, leading blank included and with a tab shown as
  // backslash-t. Skipped items before it, such as x and 9-8, do not stop the refusal.
  const struct {
    const char* text;
    const char* item;
  } cases[] = {
      {"1-4294967295", "1-4294967295"},
      {"1-10000,5", "1-10000"},
      {"5,4294967296", "4294967296"},
      {"3-4294967296", "3-4294967296"},
      {"99999999999-3", "99999999999-3"},
      {"x,9-8, 0-10000", " 0-10000"},
      {"2, 18446744073709551616", " 18446744073709551616"},
      {"1,\t5-20000", "\\t5-20000"},
  };
  for (const auto& c : cases) {
    NumberSet numbers = {7};
    wxString refusal;
    EXPECT_FALSE(NumberList::Parse(c.text, &numbers, &refusal)) << c.text;
    EXPECT_EQ(numbers, NumberSet{7}) << c.text;
    EXPECT_EQ(
        refusal,
        wxString::Format("item '%s' is out of range (numbers up to 4294967295, ranges up to 9999)",
                         c.item))
        << c.text;
  }
  wxString refusal;
  NumberSet numbers;
  // Each range is within bounds, so the refusal is for the count: 9999 + 2 = 10001 numbers.
  EXPECT_FALSE(NumberList::Parse("1-9999,1-2", &numbers, &refusal));
  EXPECT_EQ(refusal, "it expands to more than 10000 numbers");
}

TEST(ConfigXmlTest, NamesGivenAsLettersCompareAsTheirStringsDo) {
  wxXmlNode element(wxXML_ELEMENT_NODE, "Level");
  element.AddAttribute("index", "3");
  element.AddAttribute("Id", "L");
  element.AddAttribute("id", "R");
  wxXmlNode text(wxXML_TEXT_NODE, "level");
  // IsElement gives the same answer for a char pointer and a wxString name, and false for a text
  // node, whatever its content, or for a null node.
  for (const char* name : {"level", "LEVEL", "Level", "leve", "levels", "", "lev-l", "index"}) {
    EXPECT_EQ(ConfigXml::IsElement(&element, name), ConfigXml::IsElement(&element, wxString(name)))
        << name;
    EXPECT_FALSE(ConfigXml::IsElement(&text, name)) << name;
  }
  EXPECT_FALSE(ConfigXml::IsElement(nullptr, "level"));

  struct Case {
    const char* name;
    const char* fallback;
    const char* value;
    bool found;
  };
  // Attribute names match by case and in full: "ID" finds neither "Id" nor "id", and neither
  // "inde" nor "indexes" finds "index". Attribute agrees with GetAttribute, and FindAttribute
  // leaves the output untouched when it finds nothing.
  const Case cases[] = {
      {"index", "0", "3", true}, {"id", "", "R", true},     {"Id", "", "L", true},
      {"ID", "9", "9", false},   {"inde", "x", "x", false}, {"indexes", "", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigXml::Attribute(element, c.name, c.fallback), c.value) << c.name;
    EXPECT_EQ(ConfigXml::Attribute(element, c.name, c.fallback),
              element.GetAttribute(c.name, c.fallback))
        << c.name;
    wxString value = "untouched";
    EXPECT_EQ(ConfigXml::FindAttribute(element, c.name, &value), c.found) << c.name;
    EXPECT_EQ(value, c.found ? wxString(c.value) : wxString("untouched")) << c.name;
  }
}

struct NumberCase {
  const char* text;
  bool isUnsigned;
  unsigned unsignedValue;
  bool isSigned;
  int signedValue;
  unsigned leading;
};

TEST(ConfigXmlTest, ReadsWholeAndLeadingNumbers) {
  // ParseUnsigned and ParseSigned accept leading blanks but no trailing text and no plus sign, and
  // refuse values past their type. LeadingUnsigned reads the digits at the start, gives 0 when
  // there are none or a sign comes first, and gives 4294967295 for a number too large.
  const NumberCase cases[] = {
      {"7", true, 7, true, 7, 7},
      {" \t7", true, 7, true, 7, 7},
      {"7 ", false, 0, false, 0, 7},
      {"7x", false, 0, false, 0, 7},
      {"15s", false, 0, false, 0, 15},
      {"", false, 0, false, 0, 0},
      {"x", false, 0, false, 0, 0},
      {"-1", false, 0, true, -1, 0},
      {"-", false, 0, false, 0, 0},
      {"+5", false, 0, false, 0, 0},
      {"- 5", false, 0, false, 0, 0},
      {"4294967295", true, 4294967295u, false, 0, 4294967295u},
      {"4294967296", false, 0, false, 0, 4294967295u},
      {"2147483647", true, 2147483647u, true, 2147483647, 2147483647u},
      {"-2147483648", false, 0, true, -2147483647 - 1, 0},
      {"-2147483649", false, 0, false, 0, 0},
  };
  for (const NumberCase& c : cases) {
    unsigned u = 0;
    int s = 0;
    EXPECT_EQ(ConfigXml::ParseUnsigned(c.text, &u), c.isUnsigned) << "'" << c.text << "'";
    if (c.isUnsigned) {
      EXPECT_EQ(u, c.unsignedValue) << c.text;
    }
    EXPECT_EQ(ConfigXml::ParseSigned(c.text, &s), c.isSigned) << "'" << c.text << "'";
    if (c.isSigned) {
      EXPECT_EQ(s, c.signedValue) << c.text;
    }
    EXPECT_EQ(ConfigXml::LeadingUnsigned(c.text), c.leading) << "'" << c.text << "'";
  }
}

}  // namespace
