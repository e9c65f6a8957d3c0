// The daily log file: "<root>/<app>/<device %03d>/<%Y-%m-%d>.log", lines in UTF-8 ending CR LF.
#pragma once

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/string.h>

#include <memory>

class LogFile {
 public:
  explicit LogFile(const wxString& folder) : folder_(folder) {}

  const wxString& GetFolder() const { return folder_; }
  // The file of `day`.
  wxString PathFor(const wxDateTime& day) const;

  // Creates the folder when missing and opens (appends to) the file of `day`; false with
  // `error` set (path and the system's reason) when that fails.
  bool Open(const wxDateTime& day, wxString* error);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // The day whose file is open (midnight, local time).
  const wxDateTime& GetDay() const { return day_; }

  // Appends `line`, CR and LF, as UTF-8. Nothing is written when the text cannot be converted.
  // False with `error` set (path and the system's reason) when the file refuses the bytes (a
  // full disk); the file stays open, the caller decides what follows.
  bool Write(const wxString& line, wxString* error = nullptr);

 private:
  wxString folder_;
  wxDateTime day_;
  std::unique_ptr<wxFile> file_;
};
