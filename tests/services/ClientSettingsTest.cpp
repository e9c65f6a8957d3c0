/*
 * Checks that ClientSettings::FromEnvironment takes GXP_WORKSTATION only when it holds a positive
 * number that fits the largest 32-bit unsigned value, and otherwise leaves the workstation unset
 * at 1.
 */
#include <gtest/gtest.h>
#include <wx/utils.h>

#include "services/ClientSettings.h"

namespace {

TEST(ClientSettingsTest, OnlyAWorkstationNumberThatFitsIsTaken) {
  struct Case {
    const char* value;
    bool taken;
    unsigned workstation;
  };
  const Case cases[] = {
      {"7", true, 7},           {"4294967295", true, 4294967295u},
      {"4294967297", false, 1}, {"0", false, 1},
      {"-3", false, 1},         {"seven", false, 1},
  };
  // The variable's earlier value is saved and put back after the loop, so these cases don't leak
  // into other tests.
  wxString before;
  const bool wasSet = wxGetEnv("GXP_WORKSTATION", &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    wxSetEnv("GXP_WORKSTATION", c.value);
    const ClientSettings settings = ClientSettings::FromEnvironment();
    EXPECT_EQ(settings.workstationSet, c.taken);
    EXPECT_EQ(settings.workstation, c.workstation);
  }
  if (wasSet) {
    wxSetEnv("GXP_WORKSTATION", before);
  } else {
    wxUnsetEnv("GXP_WORKSTATION");
  }
}

}  // namespace
