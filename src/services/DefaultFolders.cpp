#include "services/DefaultFolders.h"

#include <unistd.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <climits>

#ifndef VARNOX_SYSTEM_BINDIR
#define VARNOX_SYSTEM_BINDIR "/usr/bin"
#endif

const char* const DefaultFolders::kSystemProgramFolder = VARNOX_SYSTEM_BINDIR;

DefaultFolders DefaultFolders::For(bool installed, const wxString& home) {
  DefaultFolders folders;
  if (installed) {
    folders.config = kSystemConfig;
    folders.log = kSystemLog;
    folders.state = kSystemState;
  } else {
    folders.config = home + "/.config/varnox";
    folders.log = home + "/.local/state/varnox/log";
  }
  return folders;
}

DefaultFolders DefaultFolders::ForThisProcess() {
  // The kernel's link to the running executable, with every symbolic link resolved; it needs no
  // application object, so any program may ask before its toolkit starts.
  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
  const wxString path =
      length > 0 ? wxString::FromUTF8(executable, static_cast<size_t>(length)) : wxString();
  return For(IsSystemProgram(path), wxGetHomeDir());
}

bool DefaultFolders::IsSystemProgram(const wxString& executable) {
  if (executable.empty()) return false;
  return wxFileName(executable).GetPath() == wxString(kSystemProgramFolder);
}
