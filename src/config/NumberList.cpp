#include "config/NumberList.h"

#include <wx/tokenzr.h>

#include <utility>
#include <vector>

#include "config/ConfigXml.h"

bool NumberList::Parse(const wxString& text, std::set<unsigned>* numbers) {
  // The ranges are collected and counted first, so a refused list adds nothing and the count
  // stops at the first item past the bound.
  std::vector<std::pair<unsigned, unsigned>> ranges;
  unsigned count = 0;
  wxStringTokenizer items(text, ",", wxTOKEN_RET_EMPTY_ALL);
  while (items.HasMoreTokens()) {
    const wxString item = items.GetNextToken();
    const int hyphen = item.Find('-');
    unsigned first = 0;
    if (!ConfigXml::ParseUnsigned(hyphen == wxNOT_FOUND ? item : item.Left(hyphen), &first)) {
      continue;
    }
    unsigned last = first;
    if (hyphen != wxNOT_FOUND && ConfigXml::ParseUnsigned(item.Mid(hyphen + 1), &last)) {
      if (last < first || last > kHighestRangeEnd) continue;
    } else {
      last = first;
    }
    // At most kHighestRangeEnd + 1 per item, so the sum cannot wrap before the check.
    count += last - first + 1;
    if (count > kMaxListNumbers) return false;
    ranges.emplace_back(first, last);
  }
  for (const auto& [first, last] : ranges) {
    // Stops at `last` itself: "4294967295" alone must not wrap round to 0.
    for (unsigned number = first;; ++number) {
      numbers->insert(number);
      if (number == last) break;
    }
  }
  return true;
}

wxString NumberList::Format(const std::set<unsigned>& numbers) {
  wxString text;
  for (unsigned number : numbers) {
    if (!text.empty()) text += ",";
    text += wxString::Format("%u", number);
  }
  return text;
}
