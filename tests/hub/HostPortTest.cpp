/*
 * Checks HostPort::Parse on accepted HOST:PORT forms, where an empty host becomes loopback and a
 * bracketed IPv6 host loses its brackets, and on rejected forms, each failing with the same
 * message quoting the text.
 */
#include "hub/HostPort.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPortTest, ParsesTheFormsTheSettingsUse) {
  const struct {
    const char* text;
    const char* host;
    unsigned port;
  } good[] = {
      {"127.0.0.1:7700", "127.0.0.1", 7700},
      {"localhost:0", "localhost", 0},
      {":7700", "127.0.0.1", 7700},  // no host: loopback
      {"[::1]:65535", "::1", 65535},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    HostPort parsed;
    wxString error;
    ASSERT_TRUE(HostPort::Parse(c.text, &parsed, &error)) << error;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
  // Refused: no colon, an empty port, a port past 65535, a sign, trailing text, an unbracketed
  // IPv6 host, and a port too large for a 64-bit integer.
  for (const char* bad : {"", "7700", "host:", "host:65536", "host:-1", "host:+80", "host:80x",
                          "::1:7700", "host:99999999999999999999"}) {
    SCOPED_TRACE(bad);
    HostPort parsed;
    wxString error;
    EXPECT_FALSE(HostPort::Parse(bad, &parsed, &error));
    EXPECT_EQ(error, wxString::Format("'%s' is not HOST:PORT", bad));
  }
}

}  // namespace
