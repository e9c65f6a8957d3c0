#include "services/ClientSettings.h"

#include <wx/utils.h>

#include <limits>

namespace {

wxString Environment(const char* name) {
  wxString value;
  return wxGetEnv(name, &value) ? value : wxString();
}

}  // namespace

ClientSettings ClientSettings::FromEnvironment() {
  return FromEnvironment(DefaultFolders::ForThisProcess());
}

ClientSettings ClientSettings::FromEnvironment(const DefaultFolders& defaults) {
  ClientSettings settings;
  settings.hub = Environment("GXP_HUB");
  settings.listen = Environment("GXP_LISTEN");
  unsigned long workstation = 0;
  // A number past 32 bits would wrap to another workstation's; it counts as unset, like text.
  if (Environment("GXP_WORKSTATION").ToULong(&workstation) && workstation > 0 &&
      workstation <= std::numeric_limits<unsigned>::max()) {
    settings.workstation = static_cast<unsigned>(workstation);
    settings.workstationSet = true;
  }
  settings.configPath = Environment("GXP_CONFIG_PATH");
  if (settings.configPath.empty()) settings.configPath = defaults.config;
  settings.logPath = Environment("GXP_LOG_PATH");
  if (settings.logPath.empty()) settings.logPath = defaults.log;
  settings.statePath = Environment("VARNOX_STATE_PATH");
  if (settings.statePath.empty()) settings.statePath = defaults.state;
  settings.configServer = Environment("GXP_CONFIG_SERVER");
  settings.nats = Environment("GXP_NATS");
  settings.natsCreds = Environment("GXP_NATS_CREDS");
  settings.natsCa = Environment("GXP_NATS_CA");
  return settings;
}
