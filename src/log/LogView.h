// Where the log book shows its lines: the on-screen log list and the Tools menu's check mark for
// logging to file. The driver's view (window or console) implements it; the log book calls it on
// the main thread only.
#pragma once

#include <wx/string.h>

class LogView {
 public:
  virtual ~LogView() = default;

  // The on-screen log list. `follow`: scroll so that the new line stays in view.
  virtual void AppendLogLine(const wxString& line, bool follow) = 0;
  virtual void RemoveOldestLogLine() = 0;
  virtual void ClearLogLines() = 0;

  // The Tools menu's check mark: whether lines go to the day's log file.
  virtual void SetLogToFileChecked(bool checked) = 0;
};
