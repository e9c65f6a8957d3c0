/*
 * Keeps names of database 0 in a map keyed by (device, index), with a count per device to hold the
 * per-device bound, and serves the internal device's names from the fixed workstation map instead.
 * Reads of any other database give nothing, and names are encoded to UTF-8 as they are listed.
 */
#include "hub/NameDatabase.h"

#include "hub/Utf8Text.h"

namespace {

// A name as it travels; false for one that cannot (a lone surrogate, never read from a frame).
bool AddName(unsigned index, const wxString& name, std::vector<HubMessage::Tally>* names) {
  HubMessage::Tally tally{index, {}};
  // A name that cannot be encoded is left out of the list rather than failing it.
  if (!EncodeUtf8(name, &tally.utf8)) return false;
  names->push_back(std::move(tally));
  return true;
}

}  // namespace

wxString NameDatabase::Get(unsigned device, unsigned database, unsigned index) const {
  if (database != 0) return wxString();
  if (device == internalDevice_) {
    const auto workstation = workstations_.find(index);
    return workstation == workstations_.end() ? wxString() : workstation->second;
  }
  const auto found = names_.find({device, index});
  return found == names_.end() ? wxString() : found->second;
}

std::vector<HubMessage::Tally> NameDatabase::GetFrom(unsigned device, unsigned database,
                                                     unsigned first) const {
  std::vector<HubMessage::Tally> names;
  if (database != 0) return names;
  if (device == internalDevice_) {
    for (auto it = workstations_.lower_bound(first);
         it != workstations_.end() && names.size() < kMaxNames; ++it) {
      AddName(it->first, it->second, &names);
    }
    return names;
  }
  // The map orders keys by device, then index, so from (device, first) the names run in index
  // order until the first key of another device.
  for (auto it = names_.lower_bound({device, first});
       it != names_.end() && it->first.first == device; ++it) {
    AddName(it->first.second, it->second, &names);
  }
  return names;
}

bool NameDatabase::Set(unsigned device, unsigned database, unsigned index, const wxString& name,
                       wxString* why) {
  why->clear();
  if (database != 0) return false;
  if (index > kMaxIndex) {
    *why = wxString::Format("index %u is past %u", index, kMaxIndex);
    return false;
  }
  if (name.length() > kMaxLength) {
    *why = wxString::Format("%zu characters are past %zu", name.length(), kMaxLength);
    return false;
  }
  const auto key = std::make_pair(device, index);
  const auto known = names_.find(key);
  // Renaming an index already held adds no entry, so the count limits are not checked for it.
  if (known != names_.end()) {
    known->second = name;
    return true;
  }
  // operator[] adds a zero count for a device seen for the first time.
  if (deviceNames_[device] >= kMaxDeviceNames) {
    *why = wxString::Format("the device has %zu names, the limit", kMaxDeviceNames);
    return false;
  }
  if (names_.size() >= kMaxNames) {
    *why = wxString::Format("the hub holds %zu names, the limit", kMaxNames);
    return false;
  }
  names_[key] = name;
  ++deviceNames_[device];
  return true;
}
