/*
 * Writes and reads files in a test folder as UTF-8 bytes, and hands the app its queued events.
 */
#include "support/TestFolder.h"

#include <wx/app.h>
#include <wx/ffile.h>

void TestFolder::Write(const wxString& name, const wxString& text) const {
  const wxFileName file(File(name));
  // Makes every missing parent, so a name such as "sub/a.txt" works.
  wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
  wxFFile out(file.GetFullPath(), "wb");
  const wxScopedCharBuffer utf8 = text.utf8_str();
  out.Write(utf8.data(), utf8.length());
}

wxString TestFolder::Read(const wxString& name) const {
  wxFFile in(File(name), "rb");
  // A missing file reads as an empty text.
  if (!in.IsOpened()) return wxString();
  wxString text;
  in.ReadAll(&text, wxConvUTF8);
  return text;
}

void ProcessEvents() {
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
}
