#include "config/NumberList.h"

#include <wx/tokenzr.h>

#include "config/ConfigXml.h"

void NumberList::Parse(const wxString& text, std::set<unsigned>* numbers) {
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
    for (unsigned number = first; number <= last; ++number) numbers->insert(number);
  }
}

wxString NumberList::Format(const std::set<unsigned>& numbers) {
  wxString text;
  for (unsigned number : numbers) {
    if (!text.empty()) text += ",";
    text += wxString::Format("%u", number);
  }
  return text;
}
