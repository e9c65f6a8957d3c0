// A TCP address as the settings and tools write it: "host:port", "[v6 address]:port", or ":port"
// for the loopback address.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

struct HostPort {
  std::string host;  // a name or a numeric address, without brackets
  uint16_t port = 0;

  // False with `error` set when `text` is not of that form or the port is not 0..65535.
  static bool Parse(const wxString& text, HostPort* result, wxString* error);
};
