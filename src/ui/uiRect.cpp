#include "ui/uiRect.h"

#include <wx/dcclient.h>

void uiRect::Draw(wxDC& dc, int) const {
  dc.SetBrush(wxBrush(background_));
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawRectangle(rect_);
  wxDCClipper clip(dc, rect_);
  // Light text on the dark cells of the palette, dark text on the light ones.
  const int luminance = (299 * background_.Red() + 587 * background_.Green() +
                         114 * background_.Blue()) / 1000;
  dc.SetTextForeground(luminance < 110 ? *wxWHITE : *wxBLACK);
  const int alignment =
      (align_ & kAlignCentre) ? wxALIGN_CENTRE : (wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
  dc.DrawLabel(label_, wxRect(rect_).Deflate(2), alignment);
}
