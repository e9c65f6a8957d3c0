#include "services/DefaultFolders.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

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
  return For(IsSystemProgram(wxStandardPaths::Get().GetExecutablePath()), wxGetHomeDir());
}

bool DefaultFolders::IsSystemProgram(const wxString& executable) {
  if (executable.empty()) return false;
  return wxFileName(executable).GetPath() == wxString(kSystemProgramFolder);
}
