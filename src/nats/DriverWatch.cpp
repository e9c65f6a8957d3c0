#include "nats/DriverWatch.h"

#include <wx/tokenzr.h>

#include "nats/DriverElection.h"

namespace {

// The workstation of an instance entry ("013T" -> 13), 0 when it is not one.
unsigned EntryWorkstation(const wxString& entry) {
  unsigned long workstation = 0;
  if (entry.length() < 2 || !entry.Left(entry.length() - 1).ToULong(&workstation)) return 0;
  return static_cast<unsigned>(workstation);
}

}  // namespace

void DriverWatch::OnBeat(unsigned device, unsigned workstation, int64_t now) {
  devices_[device].heard[workstation] = now;
}

wxString DriverWatch::OnPublished(unsigned device, const wxString& text, int64_t now) {
  Device& watched = devices_[device];
  watched.published = text;
  // A driver named by its own device's text is alive as of now, heartbeat or not yet.
  wxStringTokenizer entries(text, ",");
  while (entries.HasMoreTokens()) {
    const unsigned workstation = EntryWorkstation(entries.GetNextToken());
    if (workstation == 0) continue;
    int64_t& heard = watched.heard[workstation];
    if (heard < now) heard = now;
  }
  watched.shown = Shown(watched, now);
  return watched.shown;
}

void DriverWatch::Forgive(int64_t now) {
  for (auto& [number, device] : devices_) {
    for (auto& [workstation, heard] : device.heard) heard = now;
  }
}

std::vector<std::pair<unsigned, wxString>> DriverWatch::Due(int64_t now) {
  std::vector<std::pair<unsigned, wxString>> changed;
  for (auto& [number, device] : devices_) {
    wxString shown = Shown(device, now);
    if (shown == device.shown) continue;
    device.shown = shown;
    changed.emplace_back(number, std::move(shown));
  }
  return changed;
}

wxString DriverWatch::Shown(const Device& device, int64_t now) const {
  wxString shown;
  bool dropped = false;
  wxStringTokenizer entries(device.published, ",");
  while (entries.HasMoreTokens()) {
    const wxString entry = entries.GetNextToken();
    const auto heard = device.heard.find(EntryWorkstation(entry));
    // Anything not an entry stays as the driver wrote it: the reader judges it, not the watch.
    if (heard != device.heard.end() && now - heard->second >= DriverElection::kGoneMs) {
      dropped = true;
      continue;
    }
    if (!shown.empty()) shown += ",";
    shown += entry;
  }
  // Nobody silent: the text exactly as published.
  return dropped ? shown : device.published;
}
