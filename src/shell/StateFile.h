// The state file "dev_NNN.dat": the settings master workstations make at run time (sustaining
// sources, platform sources, network PINs, workstation networks) as 4095 records of 256 bytes,
// one per slot, so they survive restarts and reloads.
//
// Nothing about the file passes without a line: a save that fails names the file and the
// reason, and a file that is not what a save writes (empty, short, too long, damaged records,
// a folder, a FIFO) is named at reading with what was read instead. What is applied stays as it
// always was: a short file's missing records read as empty, bytes past the last record are not
// read, a file that cannot be opened applies nothing.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>

class LogBook;

class StateFile {
 public:
  static constexpr unsigned kRecords = 4095;
  static constexpr unsigned kRecordSize = 256;
  static constexpr unsigned kFileSize = kRecords * kRecordSize;
  // Damaged records named one line each; the rest are counted in one more line.
  static constexpr unsigned kDamagedRecordLines = 10;

  // Applies one record's text: (slot, text).
  using Apply = std::function<void(unsigned slot, const wxString& text)>;

  // `log` is not owned and may be null (then nothing is said).
  explicit StateFile(const wxString& path, LogBook* log = nullptr) : path_(path), log_(log) {}
  const wxString& GetPath() const { return path_; }

  // Writes every record to a temporary file beside the state file and renames it into place,
  // so a crash never leaves a truncated file. False when it cannot be written, with one line
  // naming the file and the reason; the temporary file is removed. With `repeatQuietly` (the
  // minute's save) a failure that only repeats the previous save's is not said again.
  bool Save(bool repeatQuietly = false);
  // Reads every record present (a short file reads as empty records) and applies it. False
  // when there is no file or nothing of it can be read. Never blocks on a FIFO or a device.
  // Lines: what is wrong with the file and what was read instead; a missing file says
  // nothing (a device that never saved has none).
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
  // Writes `image` through the temporary file; false with `error` set to the reason.
  bool Write(const char* image, size_t size, wxString* error) const;
  // A line about the file: `what` follows "State file 'PATH'".
  void Say(const wxString& what) const;

  wxString path_;
  LogBook* log_;
  wxString lastSaveError_;  // empty after a save that succeeded
};
