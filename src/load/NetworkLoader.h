// Builds networks, platforms and switches from the `networks` section, and the crash platform
// from `crash_platform`, validating each element against the type registry and the slot bases
// already claimed. Every rejection is one line tagged "NetworkManager"; loading goes on.
#pragma once

class NetworkManager;
class wxXmlNode;

class NetworkLoader {
 public:
  // Switch numbers that the slot map has slots for.
  static constexpr unsigned kHighestSwitchNumber = 199;

  // Builds every network of the `networks` element into the manager (not owned); each rejected
  // element is logged and skipped.
  static void LoadNetworks(const wxXmlNode& networks, NetworkManager* manager);
  // Replaces the manager's crash platform when the element names a platform type; otherwise
  // keeps it.
  static void LoadCrashPlatform(const wxXmlNode& crashPlatform, NetworkManager* manager);
};
