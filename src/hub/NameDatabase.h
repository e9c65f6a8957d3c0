// The hub's name database: one name per device and index in database 0 (an instance names its
// sources there while it loads), and for the internal device the site's workstation names,
// which nobody sets. Bounded in every direction; a refusal says why. Plain: the hub's lock
// guards it.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "hub/HubMessage.h"

class NameDatabase {
 public:
  static constexpr unsigned kMaxIndex = 65535;
  static constexpr size_t kMaxLength = 256;        // characters
  static constexpr size_t kMaxNames = 16384;       // across devices
  static constexpr size_t kMaxDeviceNames = 4096;  // of one device

  // The names of `internalDevice` are `workstations`, by number.
  NameDatabase(unsigned internalDevice, std::map<unsigned, wxString> workstations)
      : internalDevice_(internalDevice), workstations_(std::move(workstations)) {}

  // The name, "" when there is none.
  wxString Get(unsigned device, unsigned database, unsigned index) const;
  // The names of `device` in `database` from index `first` on, by index (Tally::slot is the
  // index); at most kMaxNames.
  std::vector<HubMessage::Tally> GetFrom(unsigned device, unsigned database, unsigned first) const;
  // Names `index` of `device`. False for a database other than 0 (`why` left empty), and past a
  // bound (`why` says which).
  bool Set(unsigned device, unsigned database, unsigned index, const wxString& name, wxString* why);

 private:
  const unsigned internalDevice_;
  const std::map<unsigned, wxString> workstations_;
  std::map<std::pair<unsigned, unsigned>, wxString> names_;  // (device, index)
  std::map<unsigned, size_t> deviceNames_;                   // names_ entries by device
};
