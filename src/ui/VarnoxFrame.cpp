/*
 * Builds the main window (a status row with instance and mode indicators, a notebook with Log,
 * Configuration and Data pages, and a menu bar), then creates the DriverCore with this frame and
 * starts it. The public methods render log lines, indicators, grid cells, layout, the
 * configuration tree and network pages onto those controls. Menu and button handlers pass each
 * request to the core. The first three notebook pages are fixed and network pages follow them;
 * started_ records whether the core started.
 */
#include "ui/VarnoxFrame.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>

#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "shell/DriverCore.h"
#include "ui/EncryptHashKeyDialog.h"
#include "ui/VarnoxApp.h"
#include "ui/ksNetworkView.h"

namespace {

enum MenuId {
  // Menu ids start above wxID_HIGHEST so they cannot collide with the toolkit's standard ids.
  kMenuQuit = wxID_HIGHEST + 1,
  kMenuClearLog,
  kMenuLogToFile,
  kMenuVerbose,
  kMenuGoTxRx,
  kMenuGoRxOnly,
  kMenuEncryptHashKey,
  kMenuAbout,
};

constexpr int kGridColumns = 3;
// One row per slot: row r - 1 shows slot r, for slots 1..4096.
constexpr int kGridRows = 4096;

wxColour ToColour(const ViewColour& colour) {
  // A named colour wins; the RGB parts are used only when no name is set.
  if (!colour.name.empty()) return wxColour(colour.name);
  return wxColour(colour.red, colour.green, colour.blue);
}

// A 32 x 32 icon in shades of grey: a dark frame around two lighter bars (a switch panel).
wxIcon MakeIcon() {
  wxImage image(32, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      unsigned char grey = 200;
      // The outer two pixels on each side are 64; rows 8-13 and 18-23 between columns 6 and 25 are
      // 120; everything else is 200.
      if (x < 2 || y < 2 || x > 29 || y > 29) {
        grey = 64;
      } else if ((y >= 8 && y <= 13) || (y >= 18 && y <= 23)) {
        grey = (x >= 6 && x <= 25) ? 120 : 200;
      }
      image.SetRGB(x, y, grey, grey, grey);
    }
  }
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  return icon;
}

}  // namespace

VarnoxFrame::VarnoxFrame(unsigned device, GXPClient* client, const wxString& appName,
                         const wxString& userSettingsFile)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "wxID_ANY"),
      device_(device) {
  BuildControls();
  BuildMenus();
  // Controls and menus are built first, so every control pointer is set before the core is given
  // this frame.
  core_ = std::make_unique<DriverCore>(device, client, this, appName, userSettingsFile);
  // On failure the frame closes itself and started_ stays false.
  if (!core_->Start(kGridColumns)) {
    Close(true);
    return;
  }
  SetIcon(MakeIcon());
  started_ = true;
}

// The core goes first, before any other member and while the child controls still exist.
VarnoxFrame::~VarnoxFrame() { core_.reset(); }

void VarnoxFrame::BuildControls() {
  // One column: status row above the notebook; only row 1 grows, so extra height goes to the
  // notebook.
  auto* outer = new wxFlexGridSizer(0, 1, 0, 0);
  outer->AddGrowableCol(0);
  outer->AddGrowableRow(1);

  statusRow_ = new wxFlexGridSizer(0, 3, 0, 0);
  statusRow_->AddGrowableCol(1);
  // An empty spacer fills column 0; column 1, the instance indicator, takes the spare width.
  statusRow_->Add(-1, -1, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 5);
  instanceIndicator_ = new wxStaticText(this, wxID_ANY, "Resilience unknown", wxDefaultPosition,
                                        wxDefaultSize, 0, "ID_LBLRESILIENCE");
  instanceIndicator_->SetForegroundColour(wxColour(255, 255, 255));
  instanceIndicator_->SetToolTip("Resilience derived from GXP internal device infodriver");
  statusRow_->Add(instanceIndicator_, 1, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
  modeIndicator_ = new wxStaticText(this, wxID_ANY, "RxOnly", wxDefaultPosition, wxSize(74, 25),
                                    wxALIGN_CENTRE | wxBORDER_DOUBLE, "ID_LBLTXRX");
  modeIndicator_->SetFont(
      wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false));
  statusRow_->Add(modeIndicator_, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL,
                  5);
  outer->Add(statusRow_, 1, wxALL | wxEXPAND, 0);

  notebook_ = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(100, 100), 0, "ID_NOTEBOOK");
  auto* logPage = new wxPanel(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "ID_PANEL1");
  auto* logSizer = new wxFlexGridSizer(0, 1, 0, 0);
  logSizer->AddGrowableCol(0);
  logSizer->AddGrowableRow(0);
  logList_ = new wxListBox(logPage, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxLB_SINGLE, wxDefaultValidator, "ID_LST_LOG");
  logSizer->Add(logList_, 1, wxTOP | wxLEFT | wxRIGHT | wxEXPAND, 5);
  // One row with any number of columns; the stretching spacer in column 0 pushes Scroll Lock to
  // the right.
  auto* buttonRow = new wxFlexGridSizer(1, 0, 0, 0);
  buttonRow->AddGrowableCol(0);
  buttonRow->Add(0, 0, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 5);
  scrollLock_ = new wxButton(logPage, wxID_ANY, "Scroll Lock", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "ID_BTNSCROLL");
  buttonRow->Add(scrollLock_, 1, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
  logSizer->Add(buttonRow, 1, wxEXPAND, 5);
  logPage->SetSizer(logSizer);
  logSizer->Fit(logPage);
  logSizer->SetSizeHints(logPage);

  tree_ = new wxTreeCtrl(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_DEFAULT_STYLE,
                         wxDefaultValidator, "ID_TREECTRL1");
  grid_ = new wxGrid(notebook_, wxID_ANY, wxDefaultPosition, wxSize(71, 11), 0, "ID_GRID_DATA");
  grid_->CreateGrid(kGridRows, kGridColumns, wxGrid::wxGridSelectCells);
  grid_->EnableEditing(true);
  grid_->EnableGridLines(true);
  grid_->SetRowLabelSize(100);
  // The second argument applies 150 to the existing columns too, not only to new ones.
  grid_->SetDefaultColSize(150, true);
  grid_->SetColLabelValue(0, "Meaning");
  grid_->SetColLabelValue(1, "Value");
  grid_->SetColLabelValue(2, "Meaning");
  grid_->SetDefaultCellFont(grid_->GetFont());
  grid_->SetDefaultCellTextColour(grid_->GetForegroundColour());
  grid_->DisableDragRowSize();

  // Log, Configuration and Data become pages 0..2, the three RemoveNetworkViews keeps.
  notebook_->AddPage(logPage, "Log", false);
  notebook_->AddPage(tree_, "Configuration", false);
  notebook_->AddPage(grid_, "Data", false);
  outer->Add(notebook_, 1, wxEXPAND, 5);

  auto* statusBar = new wxStatusBar(this, wxID_ANY, 0, "idStatusbar");
  const int widths[] = {-1};
  const int styles[] = {wxSB_NORMAL};
  statusBar->SetFieldsCount(1, widths);
  statusBar->SetStatusStyles(1, styles);
  SetStatusBar(statusBar);

  SetSizer(outer);
  // The frame starts at its contents' size, which also becomes its minimum.
  outer->Fit(this);
  outer->SetSizeHints(this);
  notebook_->SetSelection(0);

  scrollLock_->Bind(wxEVT_BUTTON, &VarnoxFrame::OnScrollLock, this);
}

void VarnoxFrame::BuildMenus() {
  auto* menuBar = new wxMenuBar();
  auto* file = new wxMenu();
  file->Append(kMenuQuit, "Quit\tAlt+F4", "Quit the application", wxITEM_NORMAL);
  menuBar->Append(file, "&File");
  auto* tools = new wxMenu();
  tools->Append(kMenuClearLog, "Clear log", "Clear log (screen only)", wxITEM_NORMAL);
  // The check items are kept so SetLogToFileChecked and SetVerboseChecked can set their marks
  // without a menu event.
  logToFileItem_ = tools->Append(kMenuLogToFile, "Log to file", "Log to file", wxITEM_CHECK);
  verboseItem_ = tools->Append(kMenuVerbose, "Verbose", "Verbose logging", wxITEM_CHECK);
  tools->Append(kMenuGoTxRx, "Go TxRx", "Force device to TxRx mode", wxITEM_NORMAL);
  tools->Append(kMenuGoRxOnly, "Go Rx Only", "Force device to RxOnly mode", wxITEM_NORMAL);
  menuBar->Append(tools, "&Tools");
  auto* extra = new wxMenu();
  extra->Append(kMenuEncryptHashKey, "Encrypt Hash Key", wxEmptyString, wxITEM_NORMAL);
  menuBar->Append(extra, "Extra");
  auto* help = new wxMenu();
  help->Append(kMenuAbout, "About\tF1", "Show information about application", wxITEM_NORMAL);
  menuBar->Append(help, "&Help");
  SetMenuBar(menuBar);

  Bind(wxEVT_MENU, &VarnoxFrame::OnQuit, this, kMenuQuit);
  Bind(wxEVT_MENU, &VarnoxFrame::OnClearLog, this, kMenuClearLog);
  Bind(wxEVT_MENU, &VarnoxFrame::OnLogToFile, this, kMenuLogToFile);
  Bind(wxEVT_MENU, &VarnoxFrame::OnVerbose, this, kMenuVerbose);
  Bind(wxEVT_MENU, &VarnoxFrame::OnGoTxRx, this, kMenuGoTxRx);
  Bind(wxEVT_MENU, &VarnoxFrame::OnGoRxOnly, this, kMenuGoRxOnly);
  Bind(wxEVT_MENU, &VarnoxFrame::OnEncryptHashKey, this, kMenuEncryptHashKey);
  Bind(wxEVT_MENU, &VarnoxFrame::OnAbout, this, kMenuAbout);
}

void VarnoxFrame::ShowMessageBox(const wxString& title, const wxString& text, MessageIcon icon) {
  VarnoxApp::ShowBox(title, text, icon);
}

void VarnoxFrame::AppendLogLine(const wxString& line, bool follow) {
  const int index = logList_->Append(line);
  // With follow, the list scrolls so the new line is the first one visible.
  if (follow) logList_->SetFirstItem(index);
}

void VarnoxFrame::RemoveOldestLogLine() {
  // Does nothing on an empty list.
  if (logList_->GetCount() > 0) logList_->Delete(0);
}

void VarnoxFrame::ClearLogLines() { logList_->Clear(); }

void VarnoxFrame::SetLogToFileChecked(bool checked) { logToFileItem_->Check(checked); }

void VarnoxFrame::SetVerboseChecked(bool checked) { verboseItem_->Check(checked); }

void VarnoxFrame::SetModeIndicator(const wxString& label, const ViewColour& background) {
  modeIndicator_->SetLabel(label);
  modeIndicator_->SetBackgroundColour(ToColour(background));
  modeIndicator_->Refresh();
  // The row is laid out again, since a new label can change the indicator's width.
  statusRow_->Layout();
}

void VarnoxFrame::SetInstanceIndicator(const wxString& label, const wxString& toolTip,
                                       const ViewColour& background) {
  instanceIndicator_->SetToolTip(toolTip);
  instanceIndicator_->SetLabel(label);
  instanceIndicator_->SetBackgroundColour(ToColour(background));
  instanceIndicator_->Refresh();
  statusRow_->Layout();
}

void VarnoxFrame::ApplyLayout(const WindowLayout& layout) {
  // Size, then maximise, then position: the window moves to the saved spot only if that rectangle
  // touches some display, so a layout saved on a display that is gone leaves it where the toolkit
  // put it.
  SetSize(layout.width, layout.height);
  if (layout.maximised) Maximize(true);
  const wxRect wanted(layout.posX, layout.posY, layout.width, layout.height);
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    if (wxDisplay(i).GetGeometry().Intersects(wanted)) {
      Move(layout.posX, layout.posY);
      break;
    }
  }
  for (const auto& [column, width] : layout.columnWidths) {
    // Widths saved for columns the grid does not have are skipped.
    if (column < grid_->GetNumberCols()) grid_->SetColSize(column, width);
  }
}

bool VarnoxFrame::CurrentLayout(WindowLayout* layout) {
  // Records size, position, the maximised and iconised flags, every column width and the selected
  // tab; it always returns true.
  const wxRect rect = GetRect();
  layout->width = rect.width;
  layout->height = rect.height;
  layout->posX = rect.x;
  layout->posY = rect.y;
  layout->maximised = IsMaximized();
  layout->columnWidths.clear();
  for (int column = 0; column < grid_->GetNumberCols(); ++column) {
    layout->columnWidths[column] = grid_->GetColSize(column);
  }
  layout->tabSelection = notebook_->GetSelection();
  layout->iconised = IsIconized();
  return true;
}

void VarnoxFrame::SetTitle(const wxString& title) { wxFrame::SetTitle(title); }

void VarnoxFrame::ShowConfigurationTree(const ConfigurationTree::Item& root) {
  tree_->DeleteAllItems();
  // A root with no text and no children leaves the tree empty.
  if (root.text.empty() && root.children.empty()) return;
  // Items are appended depth first, so children keep the order they were produced in.
  struct Pending {
    const ConfigurationTree::Item* item;
    wxTreeItemId parent;
  };
  // Example: root R with children A and B pushes B, then A; A pops first, so A's whole subtree is
  // appended before B and siblings keep their order.
  std::vector<Pending> stack = {{&root, wxTreeItemId()}};
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    // Only the root entry carries an invalid parent id; it becomes the tree's root item.
    const wxTreeItemId id = next.parent.IsOk() ? tree_->AppendItem(next.parent, next.item->text)
                                               : tree_->AddRoot(next.item->text);
    for (auto child = next.item->children.rbegin(); child != next.item->children.rend(); ++child) {
      stack.push_back({&*child, id});
    }
  }
}

void VarnoxFrame::ClearGrid() { grid_->ClearGrid(); }

void VarnoxFrame::SetGridCell(unsigned slot, int column, const wxString& text) {
  // Slot s fills row s - 1, so slot 4096 writes row 4095; slot 0 and slots past the last row are
  // ignored.
  if (slot < 1 || slot > static_cast<unsigned>(grid_->GetNumberRows())) return;
  grid_->SetCellValue(static_cast<int>(slot) - 1, column, text);
}

void VarnoxFrame::CreateNetworkViews() {
  // Each network gets a page after the fixed three, titled with its name, in the order GetNetworks
  // yields them; wxNewId gives each view a fresh id.
  for (const auto& [id, network] : NetworkManager::Get()->GetNetworks()) {
    auto* view = new ksNetworkView(notebook_, wxNewId(), wxDefaultPosition, wxDefaultSize,
                                   wxHSCROLL | wxVSCROLL, "ID_NETWORK_VIEW");
    notebook_->AddPage(view, network->GetName(), false);
    view->SetNetwork(network.get());
    view->BuildCells();
    view->Refresh(true);
  }
}

void VarnoxFrame::RemoveNetworkViews() {
  while (notebook_->GetPageCount() > 3) notebook_->DeletePage(3);
}

void VarnoxFrame::EnableGridEditing(bool enable) { grid_->EnableEditing(enable); }

void VarnoxFrame::CloseView() { Close(true); }

// Menu handlers only forward to the core; Quit does not close the frame here.
void VarnoxFrame::OnQuit(wxCommandEvent&) { core_->OnQuit(); }

void VarnoxFrame::OnClearLog(wxCommandEvent&) { core_->OnClearLog(); }

void VarnoxFrame::OnLogToFile(wxCommandEvent& event) { core_->SetLogToFile(event.IsChecked()); }

void VarnoxFrame::OnVerbose(wxCommandEvent& event) { core_->OnVerbose(event.IsChecked()); }

void VarnoxFrame::OnGoTxRx(wxCommandEvent&) { core_->OnGoTxRx(); }

void VarnoxFrame::OnGoRxOnly(wxCommandEvent&) { core_->OnGoRxOnly(); }

void VarnoxFrame::OnEncryptHashKey(wxCommandEvent&) {
  // A modal dialog on the stack, destroyed when the handler returns.
  EncryptHashKeyDialog dialog(this);
  dialog.ShowModal();
}

void VarnoxFrame::OnAbout(wxCommandEvent&) {
  wxMessageBox(core_->GetAboutText(), "About", wxOK | wxICON_INFORMATION, nullptr);
}

void VarnoxFrame::OnScrollLock(wxCommandEvent&) {
  // The state the core returns picks the look: white on blue when true, black on light grey when
  // false.
  if (core_->ToggleScrollLock()) {
    scrollLock_->SetBackgroundColour(wxColour("BLUE"));
    scrollLock_->SetForegroundColour(wxColour("WHITE"));
  } else {
    scrollLock_->SetBackgroundColour(wxColour("LIGHTGREY"));
    scrollLock_->SetForegroundColour(wxColour("BLACK"));
  }
}
