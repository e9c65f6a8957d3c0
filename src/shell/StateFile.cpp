#include "shell/StateFile.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/NetworkManager.h"
#include "protocol/SlotMap.h"

bool StateFile::IsSaved(unsigned slot) {
  if (slot < PlatformSourceSlot) return slot % 10 == 5 || slot % 10 == 7;
  return true;
}

size_t StateFile::FittingLength(const char* bytes, size_t length) {
  if (length < kRecordSize) return length;
  size_t cut = kRecordSize - 1;
  // Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool StateFile::Save() const {
  wxLogNull quiet;
  std::vector<char> image(kRecords * kRecordSize, '\0');
  for (unsigned slot = 1; slot <= kRecords; ++slot) {
    if (!IsSaved(slot)) continue;
    const wxString text = NetworkManager::Get()->GetSlotValue(slot);
    const wxScopedCharBuffer bytes = text.utf8_str();
    const size_t length = FittingLength(bytes.data(), bytes.length());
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
  // Read in order, many records at a time: a seek per record cost a system call each. What a
  // short file lacks reads as empty records.
  constexpr unsigned kChunkRecords = 64;
  std::vector<char> chunk(kChunkRecords * kRecordSize);
  for (unsigned first = 1; first <= kRecords; first += kChunkRecords) {
    const unsigned count = std::min(kChunkRecords, kRecords - first + 1);
    const size_t read = in.Read(chunk.data(), count * kRecordSize);
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(read), chunk.end(), '\0');
    for (unsigned k = 0; k < count; ++k) {
      char* record = &chunk[k * kRecordSize];
      record[kRecordSize - 1] = '\0';
      apply(first + k, wxString::FromUTF8(record));
    }
  }
  return true;
}

wxString StateFile::PathFor(const wxString& stateFolder, const wxString& configFolder,
                            unsigned device) {
  return wxString::Format("%s/dev_%03u.dat", stateFolder.empty() ? configFolder : stateFolder,
                          device);
}
