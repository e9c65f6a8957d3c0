// The Encrypt Hash Key dialog: what the operator sees after Encrypt, what can be edited, and
// how it is opened from the main window and closed again.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "support/FakeGXPClient.h"
#include "support/TestFolder.h"
#include "support/WxPrinters.h"
#include "ui/EncryptHashKeyDialog.h"
#include "ui/VarnoxFrame.h"

namespace {

// Delivers a button event straight to the button's handlers, with no real mouse click. The event
// object is set so handlers that look at it see this button.
void Click(wxButton* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

// Leaves the decrypt check field for the caller to read.
wxString Encrypted(EncryptHashKeyDialog& dialog, const wxString& key) {
  dialog.GetKeyField()->SetValue(key);
  Click(dialog.GetEncryptButton());
  return dialog.GetResultField()->GetValue();
}

TEST(EncryptHashKeyDialogTest, ShowsTheNamedControls) {
  EncryptHashKeyDialog dialog(nullptr);
  EXPECT_EQ("Encrypt Hash Key", dialog.GetTitle());
  EXPECT_EQ("id", dialog.GetName());
  const struct {
    const char* name;
    wxWindow* expected;
  } named[] = {
      {"ID_TEXTCTRL1", dialog.GetKeyField()},    {"ID_BUTTON1", dialog.GetEncryptButton()},
      {"ID_TEXTCTRL2", dialog.GetResultField()}, {"ID_TEXTCTRL3", dialog.GetCheckField()},
      {"ID_BUTTON2", dialog.GetDoneButton()},
  };
  for (const auto& n : named) {
    // Passing the dialog as parent limits the search to the dialog's own windows.
    EXPECT_EQ(n.expected, wxWindow::FindWindowByName(n.name, &dialog)) << n.name;
  }
  auto* label = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("ID_STATICTEXT1", &dialog));
  ASSERT_NE(nullptr, label);
  EXPECT_EQ("Key:", label->GetLabel());
  EXPECT_EQ("Encrypt", dialog.GetEncryptButton()->GetLabel());
  EXPECT_EQ("Done", dialog.GetDoneButton()->GetLabel());
  // Each read-only field sits in its titled box.
  EXPECT_EQ("Result", dialog.GetResultField()->GetParent()->GetLabel());
  EXPECT_EQ("Decrypt Check", dialog.GetCheckField()->GetParent()->GetLabel());
  EXPECT_TRUE(dialog.GetKeyField()->GetValue().empty());
  EXPECT_TRUE(dialog.GetResultField()->GetValue().empty());
  EXPECT_TRUE(dialog.GetCheckField()->GetValue().empty());
  // Sized to its contents, and no smaller.
  EXPECT_EQ(dialog.GetSize(), dialog.GetMinSize());
  EXPECT_GE(dialog.GetKeyField()->GetSize().GetWidth(), 200);
}

TEST(EncryptHashKeyDialogTest, EncryptShowsTheHexAndItsDecryptedCheck) {
  EncryptHashKeyDialog dialog(nullptr);
  const struct {
    wxString key;
    std::size_t hexLength;
  } rows[] = {
      {"", 32},
      {"region-key-01", 32},
      {"ABCDEFGHIJKLMNO", 64},
      {wxString::FromUTF8("Schl\xc3\xbcssel"), 32},
  };
  // Each key must come back in the check field, and encrypting it again must give identical text.
  for (const auto& row : rows) {
    const wxString hex = Encrypted(dialog, row.key);
    EXPECT_EQ(row.hexLength, hex.length()) << row.key;
    EXPECT_EQ(row.key, dialog.GetCheckField()->GetValue());
    // Fixed key and vector: the same key gives the same text every time.
    EXPECT_EQ(hex, Encrypted(dialog, row.key)) << row.key;
  }
  // The text that goes into the configuration, as the driver decrypts it.
  EXPECT_EQ("770840ee2754ef08f743bc67bef99170", Encrypted(dialog, "region-key-01"));
  EXPECT_EQ("region-key-01", dialog.GetCheckField()->GetValue());
  // After a non-empty key, encrypting an empty one leaves the check field empty again.
  Encrypted(dialog, "");
  EXPECT_TRUE(dialog.GetCheckField()->GetValue().empty());
}

TEST(EncryptHashKeyDialogTest, ResultAndCheckAreReadOnlyButCanBeCopied) {
  EncryptHashKeyDialog dialog(nullptr);
  // Shown so the fields can take focus and receive simulated keystrokes.
  dialog.Show();
  Encrypted(dialog, "region-key-01");
  EXPECT_TRUE(dialog.GetKeyField()->IsEditable());

  // Typing into each field: the key takes the keys, the result and the check do not.
  wxUIActionSimulator keyboard;
  const struct {
    wxTextCtrl* field;
    bool editable;
  } rows[] = {
      {dialog.GetKeyField(), true},
      {dialog.GetResultField(), false},
      {dialog.GetCheckField(), false},
  };
  for (const auto& row : rows) {
    const wxString before = row.field->GetValue();
    EXPECT_EQ(row.editable, row.field->IsEditable()) << row.field->GetName();
    row.field->SetFocus();
    row.field->SetInsertionPointEnd();
    // Lets the focus change take effect before typing starts.
    wxYield();
    keyboard.Text("zq");
    // Twenty yields give the simulated keystrokes time to arrive before the field is read.
    for (int i = 0; i < 20; ++i) wxYield();
    EXPECT_EQ(row.editable ? before + "zq" : before, row.field->GetValue()) << row.field->GetName();

    // Read-only fields still allow selecting and copying.
    row.field->SelectAll();
    EXPECT_EQ(row.field->GetValue(), row.field->GetStringSelection()) << row.field->GetName();
    EXPECT_TRUE(row.field->CanCopy()) << row.field->GetName();
  }
}

TEST(EncryptHashKeyDialogTest, DoneEndsTheModalLoopWithOk) {
  EncryptHashKeyDialog dialog(nullptr);
  // CallAfter runs once ShowModal's loop handles events, so the dialog is modal by then. Clicking
  // Done inside that loop makes ShowModal return wxID_OK.
  wxTheApp->CallAfter([&dialog] {
    EXPECT_TRUE(dialog.IsModal());
    Click(dialog.GetDoneButton());
  });
  EXPECT_EQ(wxID_OK, dialog.ShowModal());
}

TEST(EncryptHashKeyDialogTest, TheMainWindowMenuOpensItOverTheWindow) {
  TestFolder folder;
  FakeGXPClient client;
  client.configPath = folder.Path();
  client.logPath = folder.File("log");
  folder.Write("dev_012.ini", "[General]\n");
  // Built on the heap because it is freed with Destroy and ProcessIdle, not by scope.
  auto* frame = new VarnoxFrame(12, &client, "varnox", folder.File("user.conf"));
  ASSERT_TRUE(frame->IsStarted());
  // Looks the item up by the menu title "Extra" and the item label.
  const int item = frame->GetMenuBar()->FindMenuItem("Extra", "Encrypt Hash Key");
  ASSERT_NE(wxNOT_FOUND, item);

  wxWindow* opened = nullptr;
  wxWindow* parent = nullptr;
  bool modal = false;
  wxString title;
  // Runs inside the modal loop the menu handler starts. It records the last EncryptHashKeyDialog
  // among the top-level windows, then clicks Done so that the handler returns.
  wxTheApp->CallAfter([&] {
    EncryptHashKeyDialog* dialog = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
      if (auto* found = dynamic_cast<EncryptHashKeyDialog*>(window)) dialog = found;
    }
    if (dialog == nullptr) return;  // nothing modal to close
    opened = dialog;
    title = dialog->GetTitle();
    parent = dialog->GetParent();
    modal = dialog->IsModal();
    Click(dialog->GetDoneButton());
  });
  wxCommandEvent select(wxEVT_MENU, item);
  frame->ProcessWindowEvent(select);  // returns when the dialog closes

  ASSERT_NE(nullptr, opened);
  EXPECT_EQ("Encrypt Hash Key", title);
  EXPECT_EQ(frame, parent);
  EXPECT_TRUE(modal);
  // Closed and destroyed: no dialog is left over the window.
  wxTheApp->ProcessIdle();
  for (wxWindow* window : wxTopLevelWindows) {
    EXPECT_EQ(nullptr, dynamic_cast<EncryptHashKeyDialog*>(window));
  }
  // Frees the frame before `client` and `folder` go out of scope at the end of the test.
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

}  // namespace
