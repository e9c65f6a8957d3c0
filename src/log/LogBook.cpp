#include "log/LogBook.h"

#include "services/Clock.h"
#include "shell/DriverView.h"

LogBook::LogBook(DriverView* view, const wxString& logRoot, const wxString& appName,
                 unsigned device)
    : view_(view), file_(wxString::Format("%s/%s/%03u", logRoot, appName, device)) {}

void LogBook::AddLine(const wxString& message) {
  if (maxLines_ > 0 && lines_.size() >= maxLines_) {
    lines_.pop_front();
    if (view_) view_->RemoveOldestLogLine();
  }
  const wxDateTime now = Clock::Now();
  const wxString line = now.Format("%Y-%m-%d %H:%M:%S") + " - " + message;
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
  file_.Write(line);
}

void LogBook::SetLogToFile(bool on) {
  if (on && !file_.IsOpen()) {
    wxDateTime today = Clock::Now();
    today.ResetTime();
    wxString error;
    if (file_.Open(today, &error)) {
      AddLine("--Start logging to file--");
    } else {
      AddLine(error + " - logging to file switched off");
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
