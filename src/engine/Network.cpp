/*
 * Holds a network's platforms by position and passes the network's read-only flag to each platform
 * added.
 */
#include "engine/Network.h"

#include "engine/Platform.h"

Network::Network(unsigned id, const wxString& name, bool readOnly)
    : id_(id), name_(name), readOnly_(readOnly) {}

Network::~Network() = default;

bool Network::AddPlatform(unsigned position, std::unique_ptr<Platform> platform) {
  if (platforms_.count(position)) return false;
  platform->SetReadOnly(readOnly_);
  platforms_.emplace(position, std::move(platform));
  return true;
}
