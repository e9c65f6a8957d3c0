// A fresh temporary folder, removed with its contents at the end of the test.
#pragma once

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/string.h>

class TestFolder {
 public:
  TestFolder() {
    path_ = wxFileName::CreateTempFileName("varnox-test");
    wxRemoveFile(path_);
    wxFileName::Mkdir(path_, 0700, wxPATH_MKDIR_FULL);
  }
  ~TestFolder() { wxFileName::Rmdir(path_, wxPATH_RMDIR_RECURSIVE); }
  const wxString& Path() const { return path_; }
  wxString File(const wxString& name) const { return path_ + "/" + name; }

  // Writes `text` (UTF-8) to `name`, making folders as needed.
  void Write(const wxString& name, const wxString& text) const;
  // The file's bytes as UTF-8 text ("" when missing).
  wxString Read(const wxString& name) const;

 private:
  wxString path_;
};

// Handles every pending event of the process (queued log lines, hub deliveries).
void ProcessEvents();
