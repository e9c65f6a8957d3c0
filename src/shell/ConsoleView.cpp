/*
 * Implements the headless view: log lines go to standard output, message boxes go to standard
 * error as one "Title: text" line, and closing leaves the wx main loop. Every other view call does
 * nothing.
 */
#include "shell/ConsoleView.h"

#include <wx/app.h>

#include <cstdio>

wxString ConsoleView::BoxLine(const wxString& title, const wxString& text) {
  wxString flat;
  for (const wxString& part : wxSplit(text, '\n', '\0')) {
    // Blank lines are dropped, so "Not found.\n\n/x" becomes "Not found. /x".
    if (part.empty()) continue;
    if (!flat.empty()) flat += " ";
    flat += part;
  }
  return title + ": " + flat;
}

void ConsoleView::ShowMessageBox(const wxString& title, const wxString& text, MessageIcon) {
  std::fprintf(stderr, "%s\n", static_cast<const char*>(BoxLine(title, text).utf8_str()));
  std::fflush(stderr);
}

void ConsoleView::AppendLogLine(const wxString& line, bool) {
  std::fprintf(stdout, "%s\n", static_cast<const char*>(line.utf8_str()));
  std::fflush(stdout);
}

void ConsoleView::CloseView() {
  if (wxTheApp) wxTheApp->ExitMainLoop();
}
