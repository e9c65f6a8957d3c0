/*
 * Reads the device's dev_NNN.ini in the configuration folder and a per-user wxFileConfig store.
 * Each ini read opens the file again and does not cache it. The numeric readers go through
 * ReadIniNumber, which returns a fallback when an entry is missing, and also when it is present
 * but bad, and only the bad case adds a line to `problems`. The per-user settings are grouped per
 * device by Key.
 */
#include "shell/DeviceSettings.h"

#include <sys/stat.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include "config/ConfigXml.h"

namespace {
// The vendor name passed to wxFileConfig; together with appName_ it picks the default place of the
// per-user store.
constexpr const char* kVendor = "dorblen";
// Used when /Regions/ResponseWindow is missing or unusable.
constexpr unsigned kDefaultResponseWindowSeconds = 25;
}  // namespace

DeviceSettings::DeviceSettings(const wxString& configPath, const wxString& appName, unsigned device,
                               const wxString& userFile)
    : configPath_(configPath), appName_(appName), device_(device), userFile_(userFile) {}

wxString DeviceSettings::GetIniPath() const {
  // %03u pads to at least three digits: device 7 gives "<folder>/dev_007.ini", and device 1234
  // gives "dev_1234.ini".
  return wxString::Format("%s/dev_%03u.ini", configPath_, device_);
}

bool DeviceSettings::IniExists() const { return wxFileName::FileExists(GetIniPath()); }

unsigned DeviceSettings::ReadMaxLog() const {
  long maxLog = 1000;
  if (IniExists()) {
    wxFileConfig ini(wxEmptyString, wxEmptyString, GetIniPath(), wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE);
    maxLog = ini.ReadLong("/General/MaxLog", 1000);
  }
  // A negative value falls back to 1000 (for example -5 gives 1000), while 0 is kept as 0.
  return maxLog < 0 ? 1000 : static_cast<unsigned>(maxLog);
}

bool DeviceSettings::ReadIniText(const wxString& key, wxString* text) const {
  if (!IniExists()) return false;
  wxFileConfig ini(wxEmptyString, wxEmptyString, GetIniPath(), wxEmptyString,
                   wxCONFIG_USE_LOCAL_FILE);
  // wxConfigBase::Read returns false when the key is absent, which tells callers that the entry is
  // missing.
  return ini.Read(key, text);
}

unsigned DeviceSettings::ReadIniNumber(const wxString& key, unsigned lowest, unsigned highest,
                                       unsigned fallback, std::vector<wxString>* problems) const {
  wxString text;
  // A missing file or entry returns the fallback quietly; only text that is present but unusable
  // is reported.
  if (!ReadIniText(key, &text)) return fallback;
  unsigned value = 0;
  // Surrounding blanks are stripped, so " 42 " reads as 42. A value outside the range falls back,
  // for example 0 for ServiceWorkstation, whose range starts at 1.
  if (ConfigXml::ParseUnsigned(text.Strip(wxString::both), &value) && value >= lowest &&
      value <= highest) {
    return value;
  }
  // The text itself is not repeated: it may be part of the cipher's secret.
  problems->push_back(wxString::Format("Setting %s of %s is not a number from %u to %u", key,
                                       GetIniPath(), lowest, highest));
  return fallback;
}

HashKeyCipherSecret DeviceSettings::ReadHashKeySecret(std::vector<wxString>* problems) const {
  HashKeyCipherSecret secret = HashKeyCipherSecret::Default();
  wxString phrase;
  if (ReadIniText("/HashKey/PassPhrase", &phrase)) {
    // An empty pass phrase is reported, and the default phrase is kept.
    if (phrase.empty()) {
      problems->push_back(wxString::Format(
          "Setting /HashKey/PassPhrase of %s is empty; the built-in pass phrase is used",
          GetIniPath()));
    } else {
      const wxScopedCharBuffer bytes = phrase.ToUTF8();
      // The phrase is stored as its UTF-8 bytes with their exact length.
      secret.passPhrase.assign(bytes.data(), bytes.length());
      struct stat info {};
      // The group-read or other-read bit only adds a line, and the phrase is still used. If stat
      // fails, nothing is reported.
      if (stat(GetIniPath().fn_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH))) {
        problems->push_back(wxString::Format(
            "%s holds the hash-key pass phrase but other users may read it", GetIniPath()));
      }
    }
  }
  // Each salt falls back to its Default() value and accepts the full 32-bit range.
  secret.salt[0] = ReadIniNumber("/HashKey/Salt1", 0, 0xffffffffu, secret.salt[0], problems);
  secret.salt[1] = ReadIniNumber("/HashKey/Salt2", 0, 0xffffffffu, secret.salt[1], problems);
  return secret;
}

unsigned DeviceSettings::ReadServiceWorkstation(std::vector<wxString>* problems) const {
  // The fallback 0 means "none". An entry that is present and set to 0 is reported, because the
  // lowest accepted value is 1.
  return ReadIniNumber("/General/ServiceWorkstation", 1, 999, 0, problems);
}

unsigned DeviceSettings::ReadRegionResponseWindow(std::vector<wxString>* problems) const {
  // At most ten minutes: the heartbeat comes every 30 s, and a timer's single start is bounded.
  return 1000 *
         ReadIniNumber("/Regions/ResponseWindow", 1, 600, kDefaultResponseWindowSeconds, problems);
}

std::unique_ptr<wxConfigBase> DeviceSettings::OpenUserConfig() const {
  // An empty userFile_ lets wxFileConfig choose its usual per-user file for appName_ and kVendor.
  return std::make_unique<wxFileConfig>(appName_, kVendor, userFile_, wxEmptyString,
                                        wxCONFIG_USE_LOCAL_FILE);
}

wxString DeviceSettings::Key(const wxString& name) const {
  // For device 7, "/Log/File" becomes "/007/Log/File".
  return wxString::Format("/%03u", device_) + name;
}

WindowLayout DeviceSettings::ReadLayout(int columns) const {
  const auto config = OpenUserConfig();
  WindowLayout layout;
  layout.width = config->ReadLong(Key("/Layout/Width"), 600);
  layout.height = config->ReadLong(Key("/Layout/Height"), 400);
  layout.maximised = config->ReadBool(Key("/Layout/Maximised"), false);
  layout.posX = config->ReadLong(Key("/Layout/PosX"), 10);
  layout.posY = config->ReadLong(Key("/Layout/PosY"), 10);
  // Only stored widths below `columns` enter the map; columns with no stored width get no entry.
  for (int column = 0; column < columns; ++column) {
    long width = 0;
    if (config->Read(Key(wxString::Format("/Layout/LocationsGridColumnWidth%d", column)), &width)) {
      layout.columnWidths[column] = width;
    }
  }
  return layout;
}

bool DeviceSettings::ReadLogToFile() const {
  return OpenUserConfig()->ReadBool(Key("/Log/File"), false);
}

bool DeviceSettings::ReadVerbose() const {
  return OpenUserConfig()->ReadBool(Key("/Log/Verbose"), false);
}

void DeviceSettings::WriteLayout(const WindowLayout& layout, bool normalSize) const {
  const auto config = OpenUserConfig();
  // Maximised, the column widths and the tab selection are written either way; only size and
  // position depend on normalSize.
  if (normalSize) {
    config->Write(Key("/Layout/Width"), layout.width);
    config->Write(Key("/Layout/Height"), layout.height);
    config->Write(Key("/Layout/PosX"), layout.posX);
    config->Write(Key("/Layout/PosY"), layout.posY);
  }
  // Booleans are stored as 1 or 0.
  config->Write(Key("/Layout/Maximised"), layout.maximised ? 1L : 0L);
  for (const auto& [column, width] : layout.columnWidths) {
    config->Write(Key(wxString::Format("/Layout/LocationsGridColumnWidth%d", column)), width);
  }
  config->Write(Key("/Layout/TabSelection"), layout.tabSelection);
}

void DeviceSettings::WriteLogSwitches(bool logToFile, bool verbose) const {
  const auto config = OpenUserConfig();
  config->Write(Key("/Log/File"), logToFile ? 1L : 0L);
  config->Write(Key("/Log/Verbose"), verbose ? 1L : 0L);
}

// The position resets to 0, unlike ReadLayout's default of 10. Maximised and the column widths are
// left as they are.
void DeviceSettings::ResetLayout() const {
  const auto config = OpenUserConfig();
  config->Write(Key("/Layout/Width"), 600L);
  config->Write(Key("/Layout/Height"), 400L);
  config->Write(Key("/Layout/PosX"), 0L);
  config->Write(Key("/Layout/PosY"), 0L);
  config->Write(Key("/Layout/TabSelection"), 0L);
}
