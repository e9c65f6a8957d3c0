// What is not part of the XML configuration: the device ini file ("dev_%03d.ini", which must
// exist, with the on-screen log limit, the region-key cipher's secret, the service workstation
// and the regions' response window) and the per-user store of window layout and log switches,
// kept per device under the group "/%03d" of the vendor "dorblen".
#pragma once

#include <wx/string.h>

#include <memory>
#include <vector>

#include "crypto/HashKeyCipher.h"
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

  // The readers below append one line to `problems` for each entry that is present but
  // unusable (that entry then keeps its default); no line ever carries a secret.

  // "/HashKey/PassPhrase" (any non-empty text), "/HashKey/Salt1" and "/HashKey/Salt2" (whole
  // numbers 0..4294967295); missing entries keep HashKeyCipherSecret::Default(). A pass phrase
  // in a file that other users may read is used, with a line saying so.
  HashKeyCipherSecret ReadHashKeySecret(std::vector<wxString>* problems) const;
  // "/General/ServiceWorkstation": a workstation (1..999) accepted as a master for master and
  // crash commands. 0 (none) unless an operator names one.
  unsigned ReadServiceWorkstation(std::vector<wxString>* problems) const;
  // "/Regions/ResponseWindow": seconds (1..600) a region has to acknowledge a message sent to
  // every region; 25 when missing. Returned in milliseconds.
  unsigned ReadRegionResponseWindow(std::vector<wxString>* problems) const;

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
  // The ini file's entry as text; false when the file or the entry is missing.
  bool ReadIniText(const wxString& key, wxString* text) const;
  // A whole unsigned number from `lowest` to `highest`, or `fallback` with a line in `problems`.
  unsigned ReadIniNumber(const wxString& key, unsigned lowest, unsigned highest, unsigned fallback,
                         std::vector<wxString>* problems) const;
  wxString Key(const wxString& name) const;

  wxString configPath_;
  wxString appName_;
  unsigned device_;
  wxString userFile_;
};
