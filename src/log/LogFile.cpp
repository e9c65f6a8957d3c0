/*
 * Opens, appends to and closes the dated log file inside the folder given at construction. Open
 * creates the folder when needed, opens the day's file for appending and records that day. Write
 * converts each line to UTF-8 and keeps writing until every byte is taken or a write takes none.
 * Close drops the handle, which is what IsOpen tests.
 */
#include "log/LogFile.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

wxString LogFile::PathFor(const wxDateTime& day) const {
  return wxString::Format("%s/%s.log", folder_, day.Format("%Y-%m-%d"));
}

bool LogFile::Open(const wxDateTime& day, wxString* error) {
  // Closing first means a failed Open leaves no earlier day's file open.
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
  // Kept at midnight so the book can compare it with today's midnight to notice a new day.
  day_.ResetTime();
  return true;
}

void LogFile::Close() { file_.reset(); }

bool LogFile::Write(const wxString& line, wxString* error) {
  if (!file_) return true;
  const wxString text = line + "\r\n";
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.length() == 0) return true;
  // The platform's own message on standard error would repeat for every line.
  wxLogNull quiet;
  const char* data = utf8.data();
  size_t left = utf8.length();
  while (left > 0) {
    const size_t written = file_->Write(data, left);
    // A write that takes no bytes counts as a failure; EIO is reported when the file gives no
    // error code of its own.
    if (written == 0) {
      if (error) {
        const int code = file_->GetLastError();
        *error = wxString::Format("Cannot write to log file '%s': %s", PathFor(day_),
                                  wxString(std::strerror(code != 0 ? code : EIO)));
      }
      return false;
    }
    // A partial write moves on past the bytes taken and tries the rest.
    data += written;
    left -= written;
  }
  return true;
}
