// What is not part of the XML configuration: the device ini file ("dev_%03d.ini", which must
// exist, with the on-screen log limit) and the per-user store of window layout and log switches,
// kept per device under the group "/%03d" of the vendor "dorblen".
#pragma once

#include <wx/string.h>

#include <memory>

#include "shell/DriverView.h"

class wxConfigBase;

class DeviceSettings {
 public:
  // `userFile`: the per-user store; empty means the platform's usual place for `appName`.
  DeviceSettings(const wxString& configPath, const wxString& appName, unsigned device,
                 const wxString& userFile = wxString());

  wxString GetIniPath() const;
  bool IniExists() const;
  // "/General/MaxLog" of the ini file; 1000 when missing.
  unsigned ReadMaxLog() const;

  // Layout with the documented defaults; column widths only for stored columns < `columns`.
  WindowLayout ReadLayout(int columns) const;
  bool ReadLogToFile() const;
  bool ReadVerbose() const;

  // Size and position are written only when `normalSize` (not maximised or iconised).
  void WriteLayout(const WindowLayout& layout, bool normalSize) const;
  void WriteLogSwitches(bool logToFile, bool verbose) const;

  // Rewrites the size, position and tab selection defaults before any window exists.
  void ResetLayout() const;

 private:
  std::unique_ptr<wxConfigBase> OpenUserConfig() const;
  wxString Key(const wxString& name) const;

  wxString configPath_;
  wxString appName_;
  unsigned device_;
  wxString userFile_;
};
