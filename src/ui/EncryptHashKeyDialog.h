// The Encrypt Hash Key dialog: the operator types a region key and gets the hex text to paste
// into the configuration, with that text decrypted again beside it as a check. It changes
// nothing in the running system.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxTextCtrl;

class EncryptHashKeyDialog : public wxDialog {
 public:
  // A modal dialog over `parent` (may be null). Its controls are owned by the dialog.
  explicit EncryptHashKeyDialog(wxWindow* parent, wxWindowID id = wxID_ANY);

  wxTextCtrl* GetKeyField() const { return key_; }
  wxTextCtrl* GetResultField() const { return result_; }
  wxTextCtrl* GetCheckField() const { return check_; }
  wxButton* GetEncryptButton() const { return encrypt_; }
  wxButton* GetDoneButton() const { return done_; }

 private:
  // Result := the key encrypted; check := the result decrypted.
  void OnEncrypt(wxCommandEvent& event);
  // Ends the modal loop with wxID_OK.
  void OnDone(wxCommandEvent& event);

  wxTextCtrl* key_ = nullptr;
  wxTextCtrl* result_ = nullptr;
  wxTextCtrl* check_ = nullptr;
  wxButton* encrypt_ = nullptr;
  wxButton* done_ = nullptr;
};
