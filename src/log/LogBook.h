// The driver's log lines: every line of the system passes through LogBook::AddLog, which puts
// the local date and time in front, keeps the on-screen list bounded and, while logging to file
// is on, appends the line to the day's log file.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <deque>
#include <memory>

#include "log/LogFile.h"

class LogView;

class LogBook {
 public:
  // `view` is not owned and may be null (lines then stay in the book only).
  // The log folder is `logRoot`/`appName`/`device` as "%03d".
  LogBook(LogView* view, const wxString& logRoot, const wxString& appName, unsigned device);

  // printf-style: every %s takes a wxString (or text). Arguments are never read as formats.
  template <typename... Args>
  void AddLog(const wxString& format, Args... args) {
    AddLine(wxString::Format(format, args...));
  }

  // One already formatted message.
  void AddLine(const wxString& message);
  // A log line as the book writes it: local date and time of `when`, " - ", `message`.
  static wxString FormatLine(const wxDateTime& when, const wxString& message);

  // A folder or file that cannot be opened, or a file that refuses a line (a full disk), gives
  // one line naming the path and the reason, and file logging stays off.
  void SetLogToFile(bool on);
  // Closes the day's file without a stop line (the program is closing).
  void CloseFile() { file_.Close(); }
  bool IsLoggingToFile() const { return file_.IsOpen(); }

  // Each new line drops the oldest while the list holds `maxLines` or more: 0 keeps only the
  // newest line.
  void SetMaxLines(unsigned maxLines) { maxLines_ = maxLines; }
  unsigned GetMaxLines() const { return maxLines_; }
  void SetScrollLock(bool on) { scrollLock_ = on; }
  bool GetScrollLock() const { return scrollLock_; }
  void Clear();

  // Lines now on screen, oldest first.
  const std::deque<wxString>& GetLines() const { return lines_; }
  const LogFile& GetFile() const { return file_; }

 private:
  LogView* view_;
  unsigned maxLines_ = 1000;
  bool scrollLock_ = false;
  std::deque<wxString> lines_;
  LogFile file_;
};
