#include "board/BoardModel.h"

#include <wx/tokenzr.h>

#include "config/ConfigXml.h"
#include "slots/SlotMap.h"

namespace {

// A switch slot's number, or `fallback` when the text is not one (the driver publishes numbers).
int Number(const wxString& text, int fallback) {
  int value = 0;
  return ConfigXml::ParseSigned(text, &value) ? value : fallback;
}

}  // namespace

BoardModel::BoardModel(std::vector<BoardDeviceLabels> devices) {
  for (auto& labels : devices) {
    BoardDevice device;
    for (const auto& network : labels.networks) {
      for (const auto& platform : network.platforms) {
        for (const auto& theSwitch : platform.switches) device.switches[theSwitch.number];
      }
    }
    for (const auto& region : labels.regions) device.regions[region.slot];
    const unsigned number = labels.device;
    device.labels = std::move(labels);
    devices_.emplace(number, std::move(device));
  }
}

bool BoardModel::Apply(unsigned deviceNumber, unsigned slot, const wxString& text, bool tally) {
  if (tally) ++tallies_;
  bool changed = false;
  if (deviceNumber == kInternalDevice) {
    const auto found = devices_.find(slot);
    if (found != devices_.end()) changed = ApplyInstances(&found->second, text);
  } else {
    const auto found = devices_.find(deviceNumber);
    if (found == devices_.end()) return false;
    BoardDevice& device = found->second;
    if (slot == CrashEnabledSlot) {
      const bool enabled = text == "1";
      changed = enabled != device.crashEnabled;
      device.crashEnabled = enabled;
    } else if (slot == CrashTimeSlot) {
      changed = text != device.crashTime;
      device.crashTime = text;
    } else if (slot >= FirstSwitchSlot && slot < PlatformSourceSlot) {
      const auto sw = device.switches.find(slot / 10);
      if (sw == device.switches.end()) return false;
      BoardSwitch& s = sw->second;
      const BoardSwitch before = s;
      switch (slot % 10) {
        case SwitchSlot::kCurrentSource:
          s.current = Number(text, -1);
          break;
        case SwitchSlot::kNextSource:
          s.next = Number(text, -2);
          break;
        case SwitchSlot::kState:
          s.state = Number(text, 0);
          break;
        case SwitchSlot::kOfferedBy:
          s.offeredBy = Number(text, 0);
          break;
        case SwitchSlot::kRequestedBy:
          s.requestedBy = Number(text, 0);
          break;
        default:
          return false;
      }
      s.seen = true;
      changed = !before.seen || before.current != s.current || before.next != s.next ||
                before.state != s.state || before.offeredBy != s.offeredBy ||
                before.requestedBy != s.requestedBy;
    } else if (slot > LastRegionSlot && slot <= LastRegionSlot + RegionSlot::kAlive) {
      const unsigned offset = (slot - FirstRegionSlot) / 10 * 10;
      const auto region = device.regions.find(slot - offset);
      if (region == device.regions.end()) return false;
      wxString& field = offset == RegionSlot::kState ? region->second.state : region->second.alive;
      changed = field != text;
      field = text;
    }
  }
  if (changed) ++version_;
  return changed;
}

bool BoardModel::ApplyInstances(BoardDevice* device, const wxString& text) {
  if (device->instancesKnown && device->instances == text) return false;
  device->instances = text;
  device->instancesKnown = true;
  device->txrx = 0;
  device->standbys = 0;
  device->broken = 0;
  // Entries "101T": three digits of workstation, the state last.
  wxStringTokenizer entries(text, ",");
  while (entries.HasMoreTokens()) {
    const wxString entry = entries.GetNextToken().Strip(wxString::both);
    if (entry.length() < 4) continue;
    unsigned workstation = 0;
    if (!ConfigXml::ParseUnsigned(entry.Left(3), &workstation)) continue;
    switch (static_cast<char>(entry.Last().GetValue())) {
      case 'T':
        device->txrx = workstation;
        break;
      case 'R':
        ++device->standbys;
        break;
      case 'B':
        ++device->broken;
        break;
      default:
        break;
    }
  }
  return true;
}

bool BoardModel::SetConnection(bool connected, const wxString& reason) {
  const wxString newReason = connected ? wxString() : reason;
  if (connected == connected_ && newReason == reason_) return false;
  connected_ = connected;
  reason_ = newReason;
  ++version_;
  return true;
}

std::vector<unsigned> BoardModel::ShownSlots(unsigned deviceNumber) const {
  std::vector<unsigned> slots;
  const auto found = devices_.find(deviceNumber);
  if (found == devices_.end()) return slots;
  slots.push_back(CrashEnabledSlot);
  slots.push_back(CrashTimeSlot);
  for (const auto& sw : found->second.switches) {
    for (unsigned k = SwitchSlot::kCurrentSource; k <= SwitchSlot::kRequestedBy; ++k) {
      slots.push_back(sw.first * 10 + k);
    }
  }
  for (const auto& region : found->second.regions) {
    slots.push_back(region.first + RegionSlot::kState);
    slots.push_back(region.first + RegionSlot::kAlive);
  }
  return slots;
}

bool BoardModel::Healthy(wxString* reason) const {
  if (!connected_) {
    *reason = "the board is not connected: " + reason_;
    return false;
  }
  for (const auto& device : devices_) {
    if (device.second.txrx == 0) {
      *reason = wxString::Format("device %u has no TxRx instance", device.first);
      return false;
    }
  }
  reason->clear();
  return true;
}

wxString BoardModel::StateName(int state) {
  static const char* const kNames[] = {
      "Normal",   "Offered",  "Requested",    "Offered & Requested",
      "Released", "Accepted", "Snatched back"};
  if (state < 0 || state > 6) return wxString::Format("State %d", state);
  return kNames[state];
}

wxString BoardModel::SourceName(const BoardDevice& device, int source) {
  if (source == -2) return "none";
  if (source == -1) return "unknown";
  const auto found = device.labels.sources.find(source);
  if (found == device.labels.sources.end()) return wxString::Format("source %d", source);
  return found->second;
}
