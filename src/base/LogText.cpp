#include "base/LogText.h"

wxString EscapeForLog(const wxString& text) {
  wxString escaped;
  escaped.reserve(text.length());
  for (const wxUniChar c : text) {
    const wxUint32 code = c.GetValue();
    if (code == '\\') {
      escaped += "\\\\";
    } else if (code == '\n') {
      escaped += "\\n";
    } else if (code == '\r') {
      escaped += "\\r";
    } else if (code == '\t') {
      escaped += "\\t";
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      escaped += wxString::Format("\\x%02x", static_cast<unsigned>(code));
    } else if (code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
               (code >= 0x2066 && code <= 0x2069)) {
      // Line and paragraph separators, and the bidirectional embeddings, overrides and
      // isolates, which make a line read in another order than it is written.
      escaped += wxString::Format("\\u%04x", static_cast<unsigned>(code));
    } else {
      escaped += c;
    }
  }
  return escaped;
}
