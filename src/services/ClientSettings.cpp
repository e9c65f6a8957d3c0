/*
 * Builds the client's settings from environment variables. Each text field takes its variable as
 * written, and the three folder paths fall back to `defaults` when their variable is empty or
 * unset. The workstation number is taken only when it parses to a value from 1 to the unsigned
 * maximum. Variables() gives names and meanings for a program's usage text.
 */
#include "services/ClientSettings.h"

#include <wx/utils.h>

#include <limits>

#include "services/EnvironmentText.h"

ClientSettings ClientSettings::FromEnvironment() {
  // Uses the folders of the running executable, so an installed program gets the system folders
  // and a build gets folders under the user's home.
  return FromEnvironment(DefaultFolders::ForThisProcess());
}

ClientSettings ClientSettings::FromEnvironment(const DefaultFolders& defaults) {
  ClientSettings settings;
  settings.hub = EnvironmentValue("GXP_HUB");
  settings.listen = EnvironmentValue("GXP_LISTEN");
  // Zero is refused as well as text and oversized numbers; on any refusal `workstation` keeps its
  // default 1 and `workstationSet` stays false.
  unsigned long workstation = 0;
  // A number past 32 bits would wrap to another workstation's; it counts as unset, like text.
  if (EnvironmentValue("GXP_WORKSTATION").ToULong(&workstation) && workstation > 0 &&
      workstation <= std::numeric_limits<unsigned>::max()) {
    settings.workstation = static_cast<unsigned>(workstation);
    settings.workstationSet = true;
  }
  settings.configPath = EnvironmentValue("GXP_CONFIG_PATH");
  // An empty value counts as unset, so "GXP_CONFIG_PATH=" also gives the default.
  if (settings.configPath.empty()) settings.configPath = defaults.config;
  settings.logPath = EnvironmentValue("GXP_LOG_PATH");
  if (settings.logPath.empty()) settings.logPath = defaults.log;
  settings.statePath = EnvironmentValue("VARNOX_STATE_PATH");
  // defaults.state is empty for a program that is not installed, so statePath may stay empty here.
  if (settings.statePath.empty()) settings.statePath = defaults.state;
  settings.configServer = EnvironmentValue("GXP_CONFIG_SERVER");
  settings.nats = EnvironmentValue("GXP_NATS");
  settings.natsCreds = EnvironmentValue("GXP_NATS_CREDS");
  settings.natsCa = EnvironmentValue("GXP_NATS_CA");
  return settings;
}

const std::vector<ClientSettings::Variable>& ClientSettings::Variables() {
  // Built once on first call; a function-local static is initialised under a lock since C++11, and
  // the reference stays valid for the life of the process.
  static const std::vector<Variable> variables = {
      {"GXP_HUB", "host:port of a hub to connect to (unset: the hub runs in the process)"},
      {"GXP_LISTEN", "host:port on which the in-process hub accepts panels and instances"},
      {"GXP_WORKSTATION", "this machine's workstation number (default 1)"},
      {"GXP_CONFIG_PATH", "configuration folder (default ~/.config/varnox)"},
      {"GXP_LOG_PATH", "root of the daily log folders (default ~/.local/state/varnox/log)"},
      {"GXP_CONFIG_SERVER", "folder of the configuration server share (default none)"},
      {"GXP_NATS", "NATS cluster to use instead of a hub, tls://host:port,..."},
      {"GXP_NATS_CREDS", "this workstation's certificate and key (PEM), its NATS user"},
      {"GXP_NATS_CA", "the station authority that signed the NATS nodes (PEM)"},
  };
  return variables;
}
