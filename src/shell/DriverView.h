// How the driver core shows things. The window implements it with controls; headless mode with
// standard output and standard error. The core never includes a GUI header.
#pragma once

#include <wx/string.h>

#include <map>

#include "load/ConfigurationTree.h"
#include "log/LogView.h"

enum class MessageIcon { kError, kInformation, kExclamation };

// A colour by name ("GREEN", "RED", "GREY") or by its red, green and blue parts.
struct ViewColour {
  wxString name;
  unsigned char red = 0, green = 0, blue = 0;
};

// The window's layout as stored per device.
struct WindowLayout {
  int width = 600;
  int height = 400;
  int posX = 10;
  int posY = 10;
  bool maximised = false;
  bool iconised = false;            // only reported when closing; never stored
  std::map<int, int> columnWidths;  // data grid column index -> width
  int tabSelection = 0;
};

// The log list and the log-to-file check mark are the LogView part, which the log book calls.
class DriverView : public LogView {
 public:
  // A modal box with an OK button.
  virtual void ShowMessageBox(const wxString& title, const wxString& text, MessageIcon icon) = 0;

  // The Tools menu's other check mark (logging to file is LogView's).
  virtual void SetVerboseChecked(bool checked) = 0;

  // The two indicators of the status row.
  virtual void SetModeIndicator(const wxString& label, const ViewColour& background) = 0;
  virtual void SetInstanceIndicator(const wxString& label, const wxString& toolTip,
                                    const ViewColour& background) = 0;

  // Layout restored at start-up; false from CurrentLayout when there is none to save.
  virtual void ApplyLayout(const WindowLayout& layout) = 0;
  virtual bool CurrentLayout(WindowLayout* layout) = 0;

  virtual void SetTitle(const wxString& title) = 0;

  // Whether the view has the configuration tree page and the data grid. For a view without
  // them the core builds neither (headless: nobody would see them), and the tree and grid calls
  // below are not made.
  virtual bool ShowsConfigurationPages() const { return true; }

  // The configuration tree page; an item with empty text and no children shows nothing.
  virtual void ShowConfigurationTree(const ConfigurationTree::Item& root) = 0;

  // The data grid: one row per slot (slot s in row s - 1), columns 0 to 2.
  virtual void ClearGrid() = 0;
  virtual void SetGridCell(unsigned slot, int column, const wxString& text) = 0;
  virtual void EnableGridEditing(bool enable) = 0;

  // One page per network of the network manager, in ascending id; removal keeps the three
  // fixed pages.
  virtual void CreateNetworkViews() = 0;
  virtual void RemoveNetworkViews() = 0;

  // Ends the program in order (window: close without veto; headless: leave the main loop).
  virtual void CloseView() = 0;
};
