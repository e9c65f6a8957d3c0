// The board's picture as one JSON document, the page's only input: everything in it is plain
// data (texts are JSON strings, never markup), so the page shows outside texts as text.
#pragma once

#include <string>

#include "board/BoardModel.h"

// The model as a JSON object (UTF-8): {"version", "connected", "reason", "devices": [...]}, each
// device with its instances, crash, regions and networks > platforms > switches, each switch
// with its state number and name, sources by number and name, and who offered and requested.
std::string BoardJson(const BoardModel& model);

// `text` as a JSON string literal, quotes included: quote, backslash and every control
// character escaped, and "<" as \u003c so the text can never close a script element.
std::string JsonString(const wxString& text);
