/*
 * Splits "host:port" text into a host string and a numeric port, allowing bracketed v6 addresses.
 */
#include "hub/HostPort.h"

bool HostPort::Parse(const wxString& text, HostPort* result, wxString* error) {
  const auto fail = [&] {
    if (error) *error = wxString::Format("'%s' is not HOST:PORT", text);
    return false;
  };
  // The last colon splits, so "[::1]:80" gives host "[::1]" before its brackets come off.
  const int colon = text.Find(':', true);
  if (colon == wxNOT_FOUND) return fail();
  wxString host = text.Left(colon);
  const wxString port = text.Mid(colon + 1);
  if (host.StartsWith("[") && host.EndsWith("]")) {
    host = host.Mid(1, host.length() - 2);
  } else if (host.Find(':') != wxNOT_FOUND) {
    return fail();  // a v6 address needs its brackets
  }
  unsigned long number = 0;
  // Only decimal digits pass, so signs and blanks that ToULong might accept are refused.
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == wxString::npos;
  if (!digits || !port.ToULong(&number) || number > 65535) return fail();
  if (host.empty()) host = "127.0.0.1";
  result->host = host.ToStdString(wxConvUTF8);
  result->port = static_cast<uint16_t>(number);
  return true;
}
