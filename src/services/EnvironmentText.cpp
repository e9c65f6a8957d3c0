/*
 * Reads environment variables as text and checks decimal numbers strictly, refusing signs, spaces
 * and values beyond 32 bits.
 */
#include "services/EnvironmentText.h"

#include <wx/utils.h>

wxString EnvironmentValue(const char* name) {
  wxString value;
  return wxGetEnv(name, &value) ? value : wxString();
}

bool ParseWholeNumber(const wxString& text, unsigned long* value) {
  return !text.empty() && text.find_first_not_of("0123456789") == wxString::npos &&
         text.ToULong(value) && *value <= 0xFFFFFFFFul;
}
