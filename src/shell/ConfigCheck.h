// Checks a device's configuration before it goes live: loads installation.xml, dev_NNN.ini and
// varnox_NNN.xml offline with the loaders a start uses and prints every line the start would
// log about them (without the time), then one line with the verdict.
//
// Offline means: no hub, no lock, no state file, no log folder, no stale-copy clean-up, and no
// router connection (an Ember+ router is described, not reached). The configuration folder is
// the one a start would use (GXP_CONFIG_PATH, or --config-path, which sets it).
#pragma once

#include <wx/string.h>

#include <functional>

class ConfigCheck {
 public:
  static constexpr int kLoads = 0;   // every file loads with no error line
  static constexpr int kFaulty = 1;  // a file is missing or refused, or an error line was logged

  // `print` takes each line of the check, in order.
  using Print = std::function<void(const wxString&)>;

  // `appName` names the application's settings, as in a start.
  ConfigCheck(unsigned device, const wxString& appName, Print print);

  // Runs the check and returns kLoads or kFaulty. Uses (and leaves empty) the model singletons
  // and the router library, so it runs in a process of its own, in place of a start.
  int Run();

 private:
  // Prints `line` and counts it as an error unless it is one of a load's notes.
  void Report(const wxString& line, bool error);
  bool CheckInstallation(const wxString& folder);
  bool CheckDeviceSettings(const wxString& folder);
  bool CheckConfiguration();

  unsigned device_;
  wxString appName_;
  Print print_;
  unsigned errors_ = 0;
};
