/*
 * Keeps the board's picture current from slot values. The constructor seeds one switch entry and
 * one region entry per label. Apply then routes each value, by device and slot, to the field it
 * feeds, with ApplyInstances, ApplyRouter and FindOrAddSwitch handling the larger cases. Every
 * setter compares the new value with the stored one and bumps version_ only on a real change, so
 * an unchanged value returns false. ShownSlots lists the slots Apply understands for one device.
 * StateName and SourceName turn the stored numbers into the texts shown.
 */
#include "board/BoardModel.h"

#include <wx/tokenzr.h>

#include <climits>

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
        // operator[] creates a default BoardSwitch for each labelled number, which the later at()
        // lookups depend on. A number repeated across networks shares one entry.
        for (const auto& theSwitch : platform.switches) device.switches[theSwitch.number];
      }
    }
    for (const auto& region : labels.regions) device.regions[region.slot];
    // The number is taken before labels is moved into the device.
    const unsigned number = labels.device;
    device.labels = std::move(labels);
    devices_.emplace(number, std::move(device));
  }
}

bool BoardModel::Apply(unsigned deviceNumber, unsigned slot, const wxString& text, bool tally) {
  // Counted before the device is looked up, so a tally for a device the board does not watch still
  // counts.
  if (tally) ++tallies_;
  bool changed = false;
  if (deviceNumber == kInternalDevice) {
    const auto found = devices_.find(slot);
    // On the internal device the slot is the device number: slot 7 carries device 7's instances.
    // Slots of unwatched devices are ignored.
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
      // slot / 10 is the switch number and slot % 10 its field: slot 1232 is field 2 of switch
      // 123.
      if (slot % 10 > SwitchSlot::kRequestedBy) return false;
      // Null when the switch is neither labelled nor addable from the hub; the value is then
      // dropped.
      BoardSwitch* found = FindOrAddSwitch(&device, slot / 10, text);
      if (!found) return false;
      BoardSwitch& s = *found;
      const BoardSwitch before = s;
      switch (slot % 10) {
        case SwitchSlot::kCurrentSource:
          // The fallbacks match the BoardSwitch defaults: an unreadable current source becomes -1
          // (not known), an unreadable next source -2 (none), and the rest 0.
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
      // The first value for a switch always counts as a change, even when it equals the default,
      // because seen flips.
      changed = !before.seen || before.current != s.current || before.next != s.next ||
                before.state != s.state || before.offeredBy != s.offeredBy ||
                before.requestedBy != s.requestedBy;
    } else if (slot == CommandsRefusedSlot) {
      // A text that is not a count is left unknown rather than read as some number.
      unsigned long long count = 0;
      long long refused = -1;
      // A leading minus is refused before the conversion, and so is a count above LLONG_MAX.
      // refused therefore holds either -1 or a count that fits.
      if (!text.empty() && text.IsNumber() && text[0] != '-' && text.ToULongLong(&count) &&
          count <= static_cast<unsigned long long>(LLONG_MAX)) {
        refused = static_cast<long long>(count);
      }
      changed = refused != device.refused;
      device.refused = refused;
    } else if (slot >= FirstRouterStatusSlot && slot <= LastRouterStatusSlot) {
      changed = ApplyRouter(&device, slot, text);
    } else if (slot > LastRegionSlot && slot <= LastRegionSlot + RegionSlot::kAlive) {
      // The offset is the distance from FirstRegionSlot rounded down to tens. With FirstRegionSlot
      // 4001, slot 4023 gives offset 20 and region 4003. Its state text is set when 20 equals
      // RegionSlot::kState, and its alive text otherwise.
      const unsigned offset = (slot - FirstRegionSlot) / 10 * 10;
      const auto region = device.regions.find(slot - offset);
      // Only labelled regions have entries, so a slot of an unlabelled region is ignored.
      if (region == device.regions.end()) return false;
      wxString& field = offset == RegionSlot::kState ? region->second.state : region->second.alive;
      changed = field != text;
      field = text;
    }
  }
  if (changed) ++version_;
  return changed;
}

BoardSwitch* BoardModel::FindOrAddSwitch(BoardDevice* device, unsigned number,
                                         const wxString& text) {
  const auto sw = device->switches.find(number);
  if (sw != device->switches.end()) return &sw->second;
  // An empty slot is one the driver has not published (or a hub that never heard of it).
  if (!device->labels.fromHub || text.empty() || device->labels.networks.empty() ||
      device->labels.networks[0].platforms.empty()) {
    return nullptr;
  }
  // HubBoardLabels gives a hub device one network and one platform, and new switches join that
  // platform.
  auto& shown = device->labels.networks[0].platforms[0].switches;
  BoardSwitchLabel label;
  label.number = number;
  label.id = wxString::Format("Switch %03u", number);
  // The linear scan keeps the list sorted by number. Adding 7 to 3, 12 gives 3, 7, 12, and the new
  // label's id reads "Switch 007".
  auto at = shown.begin();
  while (at != shown.end() && at->number < number) ++at;
  shown.insert(at, label);
  // std::map references stay valid through later inserts, so the returned pointer lasts as long as
  // the entry.
  return &device->switches[number];
}

bool BoardModel::SetSourceNames(unsigned deviceNumber, const std::map<int, wxString>& names) {
  const auto found = devices_.find(deviceNumber);
  if (found == devices_.end() || found->second.labels.sources == names) return false;
  found->second.labels.sources = names;
  ++version_;
  return true;
}

bool BoardModel::SetWorkstationNames(const std::map<unsigned, wxString>& names) {
  if (workstations_ == names) return false;
  workstations_ = names;
  ++version_;
  return true;
}

wxString BoardModel::WorkstationName(unsigned workstation) const {
  const auto found = workstations_.find(workstation);
  return found == workstations_.end() ? wxString() : found->second;
}

bool BoardModel::ApplyRouter(BoardDevice* device, unsigned slot, const wxString& text) {
  // "1:NAME" or "0:NAME"; anything else (an empty slot included) shows no router there.
  const auto found = device->routers.find(slot);
  // A status needs a digit, a colon and at least one character of name. "1:R1" is router R1,
  // connected; "1:" or "" removes any router from the slot.
  const bool valid = text.length() > 2 && (text[0] == '0' || text[0] == '1') && text[1] == ':';
  if (!valid) {
    if (found == device->routers.end()) return false;
    device->routers.erase(found);
    return true;
  }
  BoardRouter router{text.Mid(2), text[0] == '1'};
  if (found != device->routers.end() && found->second.name == router.name &&
      found->second.connected == router.connected) {
    return false;
  }
  device->routers[slot] = router;
  return true;
}

bool BoardModel::ApplyInstances(BoardDevice* device, const wxString& text) {
  // The first text always counts as a change, even an empty one, because instancesKnown flips.
  if (device->instancesKnown && device->instances == text) return false;
  device->instances = text;
  device->instancesKnown = true;
  // Counts restart from zero with each text, so a second T entry overrides the first.
  device->txrx = 0;
  device->standbys = 0;
  device->broken = 0;
  // Entries "101T": three digits of workstation, the state last.
  wxStringTokenizer entries(text, ",");
  // "101T,102R, 103B" gives txrx 101, one standby and one broken. Entries shorter than four
  // characters, or whose first three characters do not parse, are skipped, and unknown letters are
  // ignored.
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
  // The reason is cleared while connected, so two connected calls with different reasons make no
  // change.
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
  slots.push_back(CommandsRefusedSlot);
  for (unsigned slot = FirstRouterStatusSlot; slot <= LastRouterStatusSlot; ++slot) {
    slots.push_back(slot);
  }
  // Named from the hub, every switch the driver may have published is looked for.
  std::vector<unsigned> numbers;
  if (found->second.labels.fromHub) {
    // A hub device has no file naming its switches, so every number from FirstSwitchSlot / 10 up
    // to, but not including, PlatformSourceSlot / 10 is probed.
    for (unsigned n = FirstSwitchSlot / 10; n < PlatformSourceSlot / 10; ++n) numbers.push_back(n);
  } else {
    for (const auto& sw : found->second.switches) numbers.push_back(sw.first);
  }
  for (unsigned number : numbers) {
    // Each switch contributes its field slots, from number * 10 + kCurrentSource to number * 10 +
    // kRequestedBy.
    for (unsigned k = SwitchSlot::kCurrentSource; k <= SwitchSlot::kRequestedBy; ++k) {
      slots.push_back(number * 10 + k);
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
    // devices_ is ordered by number, so the lowest device without a TxRx instance is the one
    // reported.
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
  // An out-of-range state shows its number: 9 gives "State 9".
  if (state < 0 || state > 6) return wxString::Format("State %d", state);
  return kNames[state];
}

wxString BoardModel::SourceName(const BoardDevice& device, int source) {
  if (source == -2) return "none";
  if (source == -1) return "unknown";
  const auto found = device.labels.sources.find(source);
  // A number without a name shows as, for example, "source 5".
  if (found == device.labels.sources.end()) return wxString::Format("source %d", source);
  return found->second;
}
