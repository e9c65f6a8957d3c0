#pragma once
// The strict UTF-8 texts travel in: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <wx/string.h>

#include <cstddef>
#include <string>

// The most bytes one character takes in UTF-8.
constexpr size_t kMostUtf8PerCharacter = 4;

// Appends `text` as UTF-8 to `out`; false (with `out` unchanged) when it holds a surrogate or a
// code point past U+10FFFF.
bool EncodeUtf8(const wxString& text, std::string* out);
// The same, written from `out` on, which has room for kMostUtf8PerCharacter bytes a character:
// the end of what was written, or null.
char* WriteUtf8(const wxString& text, char* out);
// The text `data` holds; false when it is not strict UTF-8.
bool DecodeUtf8(const unsigned char* data, size_t size, wxString* text);
// Whether `data` is strict UTF-8, read without decoding it.
bool IsStrictUtf8(const unsigned char* data, size_t size);
// The text of bytes known to be strict UTF-8 (a tally that was read or encoded); empty for any
// other bytes.
wxString TextOfUtf8(const std::string& utf8);
