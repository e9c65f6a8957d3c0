// Texts the command-line programs read: an environment variable, a whole decimal number.
#pragma once

#include <wx/string.h>

// The value of the environment variable `name`; empty when it is unset.
wxString EnvironmentValue(const char* name);

// True when `text` is nothing but decimal digits and names a number of at most 32 bits, which
// goes to `value`.
bool ParseWholeNumber(const wxString& text, unsigned long* value);
