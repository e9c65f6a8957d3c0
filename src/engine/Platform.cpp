/*
 * Holds a platform's switches by id and keeps each switch's read-only flag equal to the
 * platform's.
 */
#include "engine/Platform.h"

#include "engine/Switch.h"

Platform::Platform(Network* network, const wxString& name, const wxString& type, unsigned position)
    : network_(network), name_(name), type_(type), position_(position) {}

Platform::~Platform() = default;

bool Platform::AddSwitch(const wxString& id, std::unique_ptr<Switch> theSwitch) {
  if (switches_.count(id)) return false;
  theSwitch->SetReadOnly(readOnly_);
  switches_.emplace(id, std::move(theSwitch));
  return true;
}

void Platform::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  // Switches already added carry the old flag, so a later change must reach each of them.
  for (auto& entry : switches_) entry.second->SetReadOnly(readOnly);
}
