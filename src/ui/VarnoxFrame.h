// The main window: builds the controls, menus and notebook pages, shows what the driver core
// reports (it is the core's DriverView) and forwards menu commands to it.
#pragma once

#include <wx/frame.h>

#include <memory>

#include "shell/DriverView.h"

class DriverCore;
class GXPClient;
class wxButton;
class wxGrid;
class wxListBox;
class wxMenuItem;
class wxNotebook;
class wxStaticText;
class wxTreeCtrl;
class wxFlexGridSizer;

class VarnoxFrame : public wxFrame, public DriverView {
 public:
  // `client` is not owned. Runs the whole window start-up; IsStarted tells whether it
  // succeeded (false: the settings file is missing and the window is closing).
  VarnoxFrame(unsigned device, GXPClient* client, const wxString& appName,
              const wxString& userSettingsFile = wxString());
  ~VarnoxFrame() override;

  bool IsStarted() const { return started_; }
  DriverCore* GetCore() const { return core_.get(); }
  unsigned GetDevice() const { return device_; }

  // DriverView
  void ShowMessageBox(const wxString& title, const wxString& text, MessageIcon icon) override;
  void AppendLogLine(const wxString& line, bool follow) override;
  void RemoveOldestLogLine() override;
  void ClearLogLines() override;
  void SetLogToFileChecked(bool checked) override;
  void SetVerboseChecked(bool checked) override;
  void SetModeIndicator(const wxString& label, const ViewColour& background) override;
  void SetInstanceIndicator(const wxString& label, const wxString& toolTip,
                            const ViewColour& background) override;
  void ApplyLayout(const WindowLayout& layout) override;
  bool CurrentLayout(WindowLayout* layout) override;
  void SetTitle(const wxString& title) override;
  void ShowConfigurationTree(const ConfigurationTree::Item& root) override;
  void ClearGrid() override;
  void SetGridCell(unsigned slot, int column, const wxString& text) override;
  void EnableGridEditing(bool enable) override;
  void CreateNetworkViews() override;
  void RemoveNetworkViews() override;
  void CloseView() override;

  // Controls, for the views and for tests.
  wxListBox* GetLogList() const { return logList_; }
  wxButton* GetScrollLockButton() const { return scrollLock_; }
  wxNotebook* GetNotebook() const { return notebook_; }
  wxTreeCtrl* GetTree() const { return tree_; }
  wxGrid* GetGrid() const { return grid_; }
  wxStaticText* GetModeIndicator() const { return modeIndicator_; }
  wxStaticText* GetInstanceIndicator() const { return instanceIndicator_; }

 private:
  void BuildControls();
  void BuildMenus();

  void OnQuit(wxCommandEvent& event);
  void OnClearLog(wxCommandEvent& event);
  void OnLogToFile(wxCommandEvent& event);
  void OnVerbose(wxCommandEvent& event);
  void OnGoTxRx(wxCommandEvent& event);
  void OnGoRxOnly(wxCommandEvent& event);
  void OnEncryptHashKey(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnScrollLock(wxCommandEvent& event);

  unsigned device_;
  bool started_ = false;
  wxStaticText* instanceIndicator_ = nullptr;
  wxStaticText* modeIndicator_ = nullptr;
  wxFlexGridSizer* statusRow_ = nullptr;
  wxNotebook* notebook_ = nullptr;
  wxListBox* logList_ = nullptr;
  wxButton* scrollLock_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
  wxGrid* grid_ = nullptr;
  wxMenuItem* logToFileItem_ = nullptr;
  wxMenuItem* verboseItem_ = nullptr;
  std::unique_ptr<DriverCore> core_;  // after the controls: it logs into them while closing
};
