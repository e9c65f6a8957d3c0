// Where the programs keep their files when the environment does not say. Run from a build,
// everything lives under the user's home; run from where the packages install the programs
// (kSystemProgramFolder), the system's folders are the defaults, so a service needs no settings
// to find its configuration, keep its state and write its logs.
#pragma once

#include <wx/string.h>

struct DefaultFolders {
  wxString config;  // GXP_CONFIG_PATH's default
  wxString log;     // GXP_LOG_PATH's default: root of the daily log folders
  wxString state;   // VARNOX_STATE_PATH's default; empty: the configuration folder

  // The defaults for a program installed in the system's folder (`installed`) or not, for the
  // user whose home folder is `home`.
  static DefaultFolders For(bool installed, const wxString& home);
  // The defaults for this process: installed when its executable lies in kSystemProgramFolder.
  static DefaultFolders ForThisProcess();
  // Whether `executable` (an absolute path with links resolved) lies directly in
  // kSystemProgramFolder.
  static bool IsSystemProgram(const wxString& executable);

  // Where the packages put the programs, set by the build from the packages' prefix.
  static const char* const kSystemProgramFolder;
  static constexpr const char* kSystemConfig = "/etc/varnox";
  static constexpr const char* kSystemState = "/var/lib/varnox";
  static constexpr const char* kSystemLog = "/var/log/varnox";
};
