#include "ui/uiRect.h"

#include <wx/dcclient.h>

void uiRect::Draw(wxDC& dc, int) const {
  dc.SetBrush(wxBrush(background_));
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawRectangle(rect_);
  wxDCClipper clip(dc, rect_);
  // Light text on the dark cells of the palette, dark text on the light ones.
  const int luminance =
      (299 * background_.Red() + 587 * background_.Green() + 114 * background_.Blue()) / 1000;
  dc.SetTextForeground(luminance < 110 ? *wxWHITE : *wxBLACK);
  dc.DrawLabel(label_, wxRect(rect_).Deflate(2), GetLabelAlignment());
}

int uiRect::GetLabelAlignment() const {
  return (align_ & kAlignLeftMiddle) ? (wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL) : wxALIGN_CENTRE;
}
