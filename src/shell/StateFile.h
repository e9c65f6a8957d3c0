// The state file "dev_NNN.dat": the settings master workstations make at run time (sustaining
// sources, platform sources, network PINs, workstation networks) as 4095 records of 256 bytes,
// one per slot, so they survive restarts and reloads.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>

class StateFile {
 public:
  static constexpr unsigned kRecords = 4095;
  static constexpr unsigned kRecordSize = 256;

  // Applies one record's text: (slot, text).
  using Apply = std::function<void(unsigned slot, const wxString& text)>;

  explicit StateFile(const wxString& path) : path_(path) {}
  const wxString& GetPath() const { return path_; }

  // Writes every record to a temporary file beside the state file and renames it into place,
  // so a crash never leaves a truncated file. False when it cannot be written.
  bool Save() const;
  // Reads every record present (a short file reads as empty records) and applies it. False
  // when there is no file or it cannot be read.
  bool Load(const Apply& apply) const;

  // Whether slot j is kept: sustaining source and linked switch of each switch, and everything
  // from the platform sources on (a file written before platform source 0 was kept has zeros
  // there, which read as an empty text, as they always did).
  static bool IsSaved(unsigned slot);
  // How many of a text's `length` UTF-8 bytes go into a record: all when they fit beside the
  // terminating zero, otherwise the longest prefix of whole characters that does.
  static size_t FittingLength(const char* bytes, size_t length);

  // The state file of `device`: "dev_NNN.dat" in `stateFolder`, or in `configFolder` when no
  // state folder is set (ClientSettings::statePath).
  static wxString PathFor(const wxString& stateFolder, const wxString& configFolder,
                          unsigned device);

 private:
  wxString path_;
};
