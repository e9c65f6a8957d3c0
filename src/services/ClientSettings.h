// The client library's own settings, read from the environment like any library configuration.
#pragma once

#include <wx/string.h>

#include <vector>

#include "services/DefaultFolders.h"

struct ClientSettings {
  wxString hub;              // GXP_HUB "host:port"; empty: the hub runs in this process
  wxString listen;           // GXP_LISTEN "host:port" for the embedded hub; empty: no listener
  unsigned workstation = 1;  // GXP_WORKSTATION
  wxString configPath;       // GXP_CONFIG_PATH, default DefaultFolders::config
  wxString logPath;          // GXP_LOG_PATH, default DefaultFolders::log
  wxString statePath;        // VARNOX_STATE_PATH, default DefaultFolders::state (may be empty)
  wxString configServer;     // GXP_CONFIG_SERVER; empty: no server share
  // Across machines: GXP over a NATS cluster instead of a hub.
  wxString nats;       // GXP_NATS "nats://host:port[,...]" (tls:// for TLS); empty: no NATS
  wxString natsCreds;  // GXP_NATS_CREDS: PEM file with this workstation's certificate and key
  wxString natsCa;     // GXP_NATS_CA: PEM file of the authority that signed the servers
  bool workstationSet = false;  // GXP_WORKSTATION was given

  // The environment over this process's DefaultFolders.
  static ClientSettings FromEnvironment();
  // The environment over `defaults`.
  static ClientSettings FromEnvironment(const DefaultFolders& defaults);

  // The variables FromEnvironment reads, with their meaning and default, for a program's usage
  // text.
  struct Variable {
    const char* name;
    const char* meaning;
  };
  static const std::vector<Variable>& Variables();
};
