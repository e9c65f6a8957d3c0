#include "log/LogBook.h"

#include "base/Clock.h"
#include "log/LogView.h"

namespace {
const char* const kFileLoggingOff = " - logging to file switched off";
}  // namespace

LogBook::LogBook(LogView* view, const wxString& logRoot, const wxString& appName, unsigned device)
    : view_(view), file_(wxString::Format("%s/%s/%03u", logRoot, appName, device)) {}

wxString LogBook::FormatLine(const wxDateTime& when, const wxString& message) {
  return when.Format("%Y-%m-%d %H:%M:%S") + " - " + message;
}

void LogBook::AddLine(const wxString& message) {
  // A maximum of 0 keeps the newest line only.
  if (!lines_.empty() && lines_.size() >= maxLines_) {
    lines_.pop_front();
    if (view_) view_->RemoveOldestLogLine();
  }
  const wxDateTime now = Clock::Now();
  const wxString line = FormatLine(now, message);
  lines_.push_back(line);
  if (view_) view_->AppendLogLine(line, !scrollLock_);

  if (!file_.IsOpen()) return;
  wxDateTime today = now;
  today.ResetTime();
  if (today != file_.GetDay()) {
    // A new day: move to its file. The old file ends without a stop line.
    file_.Close();
    SetLogToFile(true);
  }
  wxString error;
  if (file_.IsOpen() && !file_.Write(line, &error)) {
    // A full disk fails every line alike: say so once and stop, as for a file that cannot be
    // opened.
    file_.Close();
    AddLine(error + kFileLoggingOff);
    if (view_) view_->SetLogToFileChecked(false);
  }
}

void LogBook::SetLogToFile(bool on) {
  if (on && !file_.IsOpen()) {
    wxDateTime today = Clock::Now();
    today.ResetTime();
    wxString error;
    if (file_.Open(today, &error)) {
      AddLine("--Start logging to file--");
    } else {
      AddLine(error + kFileLoggingOff);
    }
  } else if (!on && file_.IsOpen()) {
    AddLine("--Stop logging to file--");
    file_.Close();
  }
  if (view_) view_->SetLogToFileChecked(file_.IsOpen());
}

void LogBook::Clear() {
  lines_.clear();
  if (view_) view_->ClearLogLines();
}
