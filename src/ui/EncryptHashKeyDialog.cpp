/*
 * Builds the dialog from sizers: a key row with its Encrypt button, two read-only boxes for the
 * result and its decryption, and a Done button below. Encrypt runs the key through EncryptHashKey
 * and feeds the shown result to DecryptHashKey, so the check shows what the stored text decrypts
 * to. Done ends the modal loop with wxID_OK; the dialog touches nothing outside its own fields.
 */
#include "ui/EncryptHashKeyDialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "crypto/HashKeyCipher.h"

namespace {

constexpr int kBorder = 2;
constexpr int kKeyFieldWidth = 200;

// A horizontal box titled `title` around one read-only field that stretches with it. The text
// can still be selected and copied.
wxTextCtrl* AddReadOnlyBox(wxWindow* parent, wxSizer* into, const wxString& title,
                           const wxString& name) {
  // The field is made a child of the box's static box, not of the dialog, as wxStaticBoxSizer
  // expects of its contents.
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, parent, title);
  auto* field = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                               wxDefaultSize, wxTE_READONLY, wxDefaultValidator, name);
  box->Add(field, 1, wxALL | wxEXPAND, kBorder);
  into->Add(box, 0, wxALL | wxEXPAND, kBorder);
  return field;
}

}  // namespace

EncryptHashKeyDialog::EncryptHashKeyDialog(wxWindow* parent, wxWindowID id)
    : wxDialog(parent, id, _("Encrypt Hash Key"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "id") {
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* keyRow = new wxBoxSizer(wxHORIZONTAL);
  auto* label = new wxStaticText(this, wxID_ANY, _("Key:"), wxDefaultPosition, wxDefaultSize, 0,
                                 "ID_STATICTEXT1");
  keyRow->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
  key_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                        wxSize(kKeyFieldWidth, -1), 0, wxDefaultValidator, "ID_TEXTCTRL1");
  // Proportion 1 lets the key field take the row's spare width; kKeyFieldWidth is only its
  // starting width.
  keyRow->Add(key_, 1, wxALL, kBorder);
  encrypt_ = new wxButton(this, wxID_ANY, _("Encrypt"), wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "ID_BUTTON1");
  keyRow->Add(encrypt_, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
  column->Add(keyRow, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

  result_ = AddReadOnlyBox(this, column, _("Result"), "ID_TEXTCTRL2");
  check_ = AddReadOnlyBox(this, column, _("Decrypt Check"), "ID_TEXTCTRL3");

  done_ = new wxButton(this, wxID_ANY, _("Done"), wxDefaultPosition, wxDefaultSize, 0,
                       wxDefaultValidator, "ID_BUTTON2");
  column->Add(done_, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);

  SetSizer(column);
  // Fit sizes the dialog to its contents and SetSizeHints makes that size the minimum.
  column->Fit(this);
  column->SetSizeHints(this);

  encrypt_->Bind(wxEVT_BUTTON, &EncryptHashKeyDialog::OnEncrypt, this);
  done_->Bind(wxEVT_BUTTON, &EncryptHashKeyDialog::OnDone, this);
}

void EncryptHashKeyDialog::OnEncrypt(wxCommandEvent&) {
  result_->SetValue(EncryptHashKey(key_->GetValue()));
  // The check reads the result back from its field, so it decrypts exactly the text an operator
  // would copy.
  check_->SetValue(DecryptHashKey(result_->GetValue()));
}

void EncryptHashKeyDialog::OnDone(wxCommandEvent&) { EndModal(wxID_OK); }
