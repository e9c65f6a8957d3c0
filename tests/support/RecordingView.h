// A DriverView that records what the core shows.
#pragma once

#include <map>
#include <vector>

#include "shell/DriverView.h"
#include "support/WxPrinters.h"

class RecordingView : public DriverView {
 public:
  struct Box {
    wxString title, text;
    MessageIcon icon;
  };

  // One entry for each message box, in order.
  std::vector<Box> boxes;
  std::vector<wxString> lines;  // the log list as shown
  // Counts every append, including lines later removed by RemoveOldestLogLine or ClearLogLines.
  int appended = 0;
  int followed = 0;  // appends that scrolled the list
  bool logToFileChecked = false;
  bool verboseChecked = false;
  wxString modeLabel;
  ViewColour modeColour;
  wxString instanceLabel, instanceToolTip;
  ViewColour instanceColour;
  WindowLayout applied;
  // Set by a test, together with `current`, to decide what CurrentLayout reports.
  bool hasLayout = false;
  WindowLayout current;
  wxString title;
  wxString tree;                                      // indented dump of the last tree shown
  // Missing keys mean the cell was never set since the last ClearGrid.
  std::map<std::pair<unsigned, int>, wxString> grid;  // (slot, column) -> text
  int gridClears = 0;
  int networkViews = 0;             // pages now shown
  std::vector<wxString> viewCalls;  // "CreateNetworkViews", "RemoveNetworkViews", in order
  bool gridEditable = false;
  int closes = 0;

  void ShowMessageBox(const wxString& t, const wxString& text, MessageIcon icon) override {
    boxes.push_back({t, text, icon});
  }
  void AppendLogLine(const wxString& line, bool follow) override {
    lines.push_back(line);
    ++appended;
    if (follow) ++followed;
  }
  void RemoveOldestLogLine() override {
    // A no-op on an empty list.
    if (!lines.empty()) lines.erase(lines.begin());
  }
  void ClearLogLines() override { lines.clear(); }
  void SetLogToFileChecked(bool checked) override { logToFileChecked = checked; }
  void SetVerboseChecked(bool checked) override { verboseChecked = checked; }
  void SetModeIndicator(const wxString& label, const ViewColour& colour) override {
    modeLabel = label;
    modeColour = colour;
  }
  void SetInstanceIndicator(const wxString& label, const wxString& tip,
                            const ViewColour& colour) override {
    instanceLabel = label;
    instanceToolTip = tip;
    instanceColour = colour;
  }
  void ApplyLayout(const WindowLayout& layout) override { applied = layout; }
  bool CurrentLayout(WindowLayout* layout) override {
    // When hasLayout is false, *layout is left untouched and false is returned.
    if (hasLayout) *layout = current;
    return hasLayout;
  }
  void SetTitle(const wxString& t) override { title = t; }
  void ShowConfigurationTree(const ConfigurationTree::Item& root) override {
    // Cleared first, so `tree` holds only the most recent tree.
    tree.clear();
    Dump(root, 0);
  }
  void ClearGrid() override {
    grid.clear();
    ++gridClears;
  }
  void SetGridCell(unsigned slot, int column, const wxString& text) override {
    grid[{slot, column}] = text;
  }
  void CreateNetworkViews() override;
  void RemoveNetworkViews() override {
    networkViews = 0;
    viewCalls.push_back("RemoveNetworkViews");
  }
  void EnableGridEditing(bool enable) override { gridEditable = enable; }
  void CloseView() override { ++closes; }

  // An empty text for a cell that was never set.
  wxString Cell(unsigned slot, int column) const {
    const auto found = grid.find({slot, column});
    return found == grid.end() ? wxString() : found->second;
  }

  // The log lines without their "date time - " prefix.
  std::vector<wxString> Messages() const {
    std::vector<wxString> out;
    // Drops the first 22 characters of each line, whatever they are; a shorter line becomes empty.
    for (const wxString& line : lines) out.push_back(line.Mid(22));
    return out;
  }

 private:
  void Dump(const ConfigurationTree::Item& item, int depth) {
    // Leaves out items with neither text nor children. An item with no text but with children
    // still adds an indented blank line.
    if (item.text.empty() && item.children.empty()) return;
    // Indents two spaces per level: a root "a" with a child "b" gives "a\n  b\n".
    tree += wxString(' ', 2 * depth) + item.text + "\n";
    for (const auto& child : item.children) Dump(child, depth + 1);
  }
};
