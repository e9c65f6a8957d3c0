#include "shell/StateFile.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstring>
#include <vector>

#include "engine/NetworkManager.h"

bool StateFile::IsSaved(unsigned slot) {
  if (slot < 2000) return slot % 10 == 5 || slot % 10 == 7;
  return slot > 2000;
}

bool StateFile::Save() const {
  wxLogNull quiet;
  std::vector<char> image(kRecords * kRecordSize, '\0');
  for (unsigned slot = 1; slot <= kRecords; ++slot) {
    if (!IsSaved(slot)) continue;
    // Texts of these slots are ASCII; anything else is written as UTF-8 and cut to fit.
    const wxString text = NetworkManager::Get()->GetSlotValue(slot);
    const wxScopedCharBuffer bytes = text.utf8_str();
    const size_t length = std::min<size_t>(bytes.length(), kRecordSize - 1);
    std::memcpy(&image[(slot - 1) * kRecordSize], bytes.data(), length);
  }
  const wxString temporary = path_ + ".tmp";
  {
    wxFFile out(temporary, "wb");
    if (!out.IsOpened()) return false;
    if (out.Write(image.data(), image.size()) != image.size() || !out.Close()) {
      wxRemoveFile(temporary);
      return false;
    }
  }
  if (!wxRenameFile(temporary, path_, true)) {
    wxRemoveFile(temporary);
    return false;
  }
  return true;
}

bool StateFile::Load(const Apply& apply) const {
  wxLogNull quiet;
  if (!wxFileName::FileExists(path_)) return false;
  wxFFile in(path_, "rb");
  if (!in.IsOpened()) return false;
  char record[kRecordSize];
  for (unsigned slot = 1; slot <= kRecords; ++slot) {
    std::memset(record, 0, sizeof(record));
    if (!in.Seek(static_cast<wxFileOffset>(slot - 1) * kRecordSize)) continue;
    in.Read(record, kRecordSize);
    record[kRecordSize - 1] = '\0';
    apply(slot, wxString::FromUTF8(record));
  }
  return true;
}
