// The view of headless mode: log lines on standard output as they are logged, message boxes as
// one line "Title: text" on standard error, closing as leaving the main loop.
#pragma once

#include "shell/DriverView.h"

class ConsoleView : public DriverView {
 public:
  // Turns a box into its one-line form.
  static wxString BoxLine(const wxString& title, const wxString& text);

  void ShowMessageBox(const wxString& title, const wxString& text, MessageIcon icon) override;
  void AppendLogLine(const wxString& line, bool follow) override;
  void RemoveOldestLogLine() override {}
  void ClearLogLines() override {}
  void SetLogToFileChecked(bool) override {}
  void SetVerboseChecked(bool) override {}
  void SetModeIndicator(const wxString&, const ViewColour&) override {}
  void SetInstanceIndicator(const wxString&, const wxString&, const ViewColour&) override {}
  void ApplyLayout(const WindowLayout&) override {}
  bool CurrentLayout(WindowLayout*) override { return false; }
  void SetTitle(const wxString&) override {}
  bool ShowsConfigurationPages() const override { return false; }
  void ShowConfigurationTree(const ConfigurationTree::Item&) override {}
  void ClearGrid() override {}
  void SetGridCell(unsigned, int, const wxString&) override {}
  void EnableGridEditing(bool) override {}
  void CreateNetworkViews() override {}
  void RemoveNetworkViews() override {}
  void CloseView() override;
};
