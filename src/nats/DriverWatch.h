// What a watch-only client (the status board) makes of the drivers' heartbeats. Over the cluster
// the drivers publish their instance states themselves, so a driver that dies says nothing: its
// standby publishes the new text once it has taken over, but the last driver of a device leaves
// its text standing for ever. The watch keeps the text each device's drivers last published and
// shows it without the drivers not heard for DriverElection::kGoneMs, as a hub shows a driver
// whose connection dropped. A driver heard again comes back. Times are milliseconds on a
// monotonic clock. Not thread-safe.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class DriverWatch {
 public:
  // A heartbeat of `workstation` as a driver of `device`.
  void OnBeat(unsigned device, unsigned workstation, int64_t now);
  // The instance text the drivers of `device` published ("101T,102R"). Returns the text to show.
  wxString OnPublished(unsigned device, const wxString& text, int64_t now);
  // The watcher itself heard nothing for a while (its link was down): silence then says nothing
  // of the drivers, so each is given a fresh kGoneMs from `now`.
  void Forgive(int64_t now);
  // The devices whose shown text changes now (a driver fell silent, or was heard again), each with
  // its new text.
  std::vector<std::pair<unsigned, wxString>> Due(int64_t now);

 private:
  struct Device {
    wxString published;
    wxString shown;
    std::map<unsigned, int64_t> heard;  // by workstation: its last heartbeat
  };
  wxString Shown(const Device& device, int64_t now) const;

  std::map<unsigned, Device> devices_;
};
