// Text from outside (slot texts, command texts, names and paths that others supply) as it may
// appear in a log line: every control character is written as a visible escape, so a line feed
// cannot start a forged line, a NUL cannot hide what follows it, and no escape sequence reaches
// a terminal or a log file, and no bidirectional control makes a line read other than it is
// written.
#pragma once

#include <wx/string.h>

// `text` with each backslash doubled and each control character (C0, DEL, C1, the Unicode line
// and paragraph separators, and the bidirectional embeddings, overrides and isolates U+202A to
// U+202E and U+2066 to U+2069) written as "\n", "\r", "\t", "\xHH" or "\uHHHH". Every other
// character is kept; the result holds no control character and maps back to exactly one text.
wxString EscapeForLog(const wxString& text);
