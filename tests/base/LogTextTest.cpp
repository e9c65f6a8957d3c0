#include <gtest/gtest.h>

#include "base/LogText.h"
#include "support/WxPrinters.h"

namespace {

TEST(LogTextTest, ControlCharactersAreShownEscaped) {
  struct Case {
    wxString text;
    wxString shown;
  };
  const Case cases[] = {
      {"OFFER:101`20", "OFFER:101`20"},
      {wxString("a\0b", 3), "a\\x00b"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {wxString(wxUniChar(0x9B)) + "31m", "\\x9b31m"},  // the one-character CSI
      {wxString(wxUniChar(0x2028)) + wxString(wxUniChar(0x2029)), "\\u2028\\u2029"},
      // Bidirectional embeddings, overrides and isolates would show a line in another order:
      // "1=hctiwS" after an override reads as "Switch=1".
      {"a" + wxString(wxUniChar(0x202E)) + "1=hctiwS", "a\\u202e1=hctiwS"},
      {wxString(wxUniChar(0x202A)) + wxString(wxUniChar(0x202B)) + wxString(wxUniChar(0x202C)) +
           wxString(wxUniChar(0x202D)),
       "\\u202a\\u202b\\u202c\\u202d"},
      {wxString(wxUniChar(0x2066)) + wxString(wxUniChar(0x2067)) + wxString(wxUniChar(0x2068)) +
           wxString(wxUniChar(0x2069)),
       "\\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours are ordinary characters.
      {wxString(wxUniChar(0x2027)) + wxString(wxUniChar(0x202F)) + wxString(wxUniChar(0x2065)) +
           wxString(wxUniChar(0x206A)),
       wxString(wxUniChar(0x2027)) + wxString(wxUniChar(0x202F)) + wxString(wxUniChar(0x2065)) +
           wxString(wxUniChar(0x206A))},
      // A backslash is doubled, so an escape in the text cannot pass for an escaped character.
      {"a\\nb", "a\\\\nb"},
      {wxString::FromUTF8("Studio \xc3\xa9t\xc3\xa9 \xe2\x82\xac"),
       wxString::FromUTF8("Studio \xc3\xa9t\xc3\xa9 \xe2\x82\xac")},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeForLog(c.text), c.shown) << c.shown;
}

TEST(LogTextTest, NoControlCharacterSurvives) {
  wxString every;
  for (wxUint32 code = 1; code < 0x300; ++code) every += wxUniChar(code);
  every += wxUniChar(0);
  const wxString shown = EscapeForLog(every);
  for (const wxUniChar c : shown) {
    const wxUint32 code = c.GetValue();
    EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code <= 0x9F)) << code;
  }
}

}  // namespace
