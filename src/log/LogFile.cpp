#include "log/LogFile.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

wxString LogFile::PathFor(const wxDateTime& day) const {
  return wxString::Format("%s/%s.log", folder_, day.Format("%Y-%m-%d"));
}

bool LogFile::Open(const wxDateTime& day, wxString* error) {
  Close();
  // The platform's own message boxes for file errors are not wanted here.
  wxLogNull quiet;
  if (!wxFileName::DirExists(folder_) && !wxFileName::Mkdir(folder_, 0777, wxPATH_MKDIR_FULL)) {
    if (error) {
      *error = wxString::Format("Cannot create log folder '%s': %s", folder_,
                                wxString(std::strerror(errno)));
    }
    return false;
  }
  const wxString path = PathFor(day);
  auto file = std::make_unique<wxFile>();
  if (!file->Open(path, wxFile::write_append)) {
    if (error) {
      *error =
          wxString::Format("Cannot open log file '%s': %s", path, wxString(std::strerror(errno)));
    }
    return false;
  }
  file_ = std::move(file);
  day_ = day;
  day_.ResetTime();
  return true;
}

void LogFile::Close() { file_.reset(); }

void LogFile::Write(const wxString& line) {
  if (!file_) return;
  const wxString text = line + "\r\n";
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.length() == 0) return;
  file_->Write(utf8.data(), utf8.length());
}
