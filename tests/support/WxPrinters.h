// Readable wxString values in test failure messages.
#pragma once

#include <wx/string.h>

#include <ostream>

inline void PrintTo(const wxString& text, std::ostream* out) {
  *out << '"' << text.utf8_str().data() << '"';
}
