/*
 * Tests the main window for device 12 against a fake client and a temporary folder: the named
 * control tree, the scroll lock button, the log list's bound and the stored layout. The fixture
 * points the fake client's config and log paths at the folder and writes that device's settings
 * before any frame opens. Each test opens at most one frame at a time through Open, and the
 * destructor destroys whichever frame is still recorded.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include "shell/DeviceSettings.h"
#include "shell/DriverCore.h"
#include "support/FakeGXPClient.h"
#include "support/TestFolder.h"
#include "ui/VarnoxFrame.h"

namespace {

class VarnoxFrameTest : public testing::Test {
 protected:
  VarnoxFrameTest() {
    client_.configPath = folder_.Path();
    client_.logPath = folder_.File("log");
    // The file's number matches the device 12 that Open passes, and MaxLog=50 is the bound that
    // LogListIsBoundedByMaxLog checks.
    folder_.Write("dev_012.ini", "[General]\nMaxLog=50\n");
  }
  ~VarnoxFrameTest() override {
    // A top-level window's Destroy is deferred until idle time, so ProcessIdle runs the pending
    // deletion before the fixture's members go.
    if (frame_) frame_->Destroy();
    wxTheApp->ProcessIdle();
  }
  VarnoxFrame* Open() {
    frame_ = new VarnoxFrame(12, &client_, "varnox", folder_.File("user.conf"));
    return frame_;
  }
  DeviceSettings Settings() const {
    return DeviceSettings(folder_.Path(), "varnox", 12, folder_.File("user.conf"));
  }

  TestFolder folder_;
  FakeGXPClient client_;
  VarnoxFrame* frame_ = nullptr;
};

TEST_F(VarnoxFrameTest, BuildsTheControlTree) {
  VarnoxFrame* frame = Open();
  ASSERT_TRUE(frame->IsStarted());
  EXPECT_EQ("Varnox - Device 12", frame->GetTitle());
  struct Named {
    const char* name;
    wxWindow* expected;
  };
  const Named named[] = {
      {"ID_LBLRESILIENCE", frame->GetInstanceIndicator()},
      {"ID_LBLTXRX", frame->GetModeIndicator()},
      {"ID_NOTEBOOK", frame->GetNotebook()},
      {"ID_LST_LOG", frame->GetLogList()},
      {"ID_BTNSCROLL", frame->GetScrollLockButton()},
      {"ID_TREECTRL1", reinterpret_cast<wxWindow*>(frame->GetTree())},
      {"ID_GRID_DATA", frame->GetGrid()},
  };
  for (const Named& n : named) {
    // FindWindowByName searches the frame's descendants by the name given at creation; each
    // accessor must return that same window, not just any window with the name.
    EXPECT_EQ(n.expected, wxWindow::FindWindowByName(n.name, frame)) << n.name;
  }
  EXPECT_NE(nullptr, wxWindow::FindWindowByName("ID_PANEL1", frame));
  EXPECT_NE(nullptr, wxWindow::FindWindowByName("idStatusbar", frame));
  EXPECT_EQ("Resilience unknown", frame->GetInstanceIndicator()->GetLabel());
  EXPECT_EQ("Scroll Lock", frame->GetScrollLockButton()->GetLabel());

  wxNotebook* notebook = frame->GetNotebook();
  ASSERT_EQ(3u, notebook->GetPageCount());
  EXPECT_EQ("Log", notebook->GetPageText(0));
  EXPECT_EQ("Configuration", notebook->GetPageText(1));
  EXPECT_EQ("Data", notebook->GetPageText(2));
  // The first page, Log, is the one shown when the window opens.
  EXPECT_EQ(0, notebook->GetSelection());

  wxGrid* grid = frame->GetGrid();
  EXPECT_EQ(4096, grid->GetNumberRows());
  EXPECT_EQ(3, grid->GetNumberCols());
  EXPECT_EQ("Meaning", grid->GetColLabelValue(0));
  EXPECT_EQ("Value", grid->GetColLabelValue(1));
  EXPECT_EQ("Meaning", grid->GetColLabelValue(2));

  wxMenuBar* menus = frame->GetMenuBar();
  ASSERT_EQ(4u, menus->GetMenuCount());
  const char* titles[] = {"&File", "&Tools", "Extra", "&Help"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(titles[i], menus->GetMenuLabel(i));
  const wxMenuItemList& tools = menus->GetMenu(1)->GetMenuItems();
  const char* toolItems[] = {"Clear log", "Log to file", "Verbose", "Go TxRx", "Go Rx Only"};
  ASSERT_EQ(5u, tools.size());
  size_t index = 0;
  for (const wxMenuItem* item : tools) EXPECT_EQ(toolItems[index++], item->GetItemLabelText());
  EXPECT_EQ("Quit\tAlt+F4", menus->GetMenu(0)->FindItemByPosition(0)->GetItemLabel());
  EXPECT_EQ("About\tF1", menus->GetMenu(3)->FindItemByPosition(0)->GetItemLabel());
}

TEST_F(VarnoxFrameTest, ScrollLockTogglesColoursAndFollowing) {
  VarnoxFrame* frame = Open();
  wxButton* button = frame->GetScrollLockButton();
  // A synthetic click sent through the button's own handler reaches whatever the frame bound to
  // it, with no real mouse input.
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(wxColour("BLUE"), button->GetBackgroundColour());
  EXPECT_EQ(wxColour("WHITE"), button->GetForegroundColour());
  EXPECT_TRUE(frame->GetCore()->GetLogBook().GetScrollLock());
  // The same event a second time must return the button's colours and the log book's scroll lock
  // to their off state.
  button->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(wxColour("LIGHTGREY"), button->GetBackgroundColour());
  EXPECT_EQ(wxColour("BLACK"), button->GetForegroundColour());
  EXPECT_FALSE(frame->GetCore()->GetLogBook().GetScrollLock());
}

TEST_F(VarnoxFrameTest, LogListIsBoundedByMaxLog) {
  VarnoxFrame* frame = Open();
  for (int i = 0; i < 60; ++i) frame->GetCore()->AddLog("line %d", i);
  EXPECT_EQ(50u, frame->GetLogList()->GetCount());
  EXPECT_TRUE(frame->GetLogList()->GetString(49).EndsWith(" - line 59"));
}

TEST_F(VarnoxFrameTest, ResetLayoutIsWhatTheWindowOpensWith) {
  WindowLayout stored;
  stored.width = 900;
  stored.height = 650;
  stored.posX = 120;
  stored.posY = 80;
  Settings().WriteLayout(stored, true);
  VarnoxFrame* frame = Open();
  EXPECT_EQ(wxSize(900, 650), frame->GetSize());
  frame->Destroy();
  // Clearing frame_ stops the destructor from destroying the already destroyed window a second
  // time.
  frame_ = nullptr;
  wxTheApp->ProcessIdle();

  Settings().ResetLayout();
  frame = Open();
  // After the reset, the window opens at 600 by 400 instead of the stored 900 by 650.
  EXPECT_EQ(wxSize(600, 400), frame->GetSize());
}

}  // namespace
