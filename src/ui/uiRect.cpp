#include "ui/uiRect.h"

#include <wx/dcclient.h>

void uiRect::Draw(wxDC& dc, int) const {
  dc.SetBrush(wxBrush(background_));
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawRectangle(rect_);
  wxDCClipper clip(dc, rect_);
  dc.SetTextForeground(*wxBLACK);
  const int alignment =
      (align_ & kAlignCentre) ? wxALIGN_CENTRE : (wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
  dc.DrawLabel(label_, wxRect(rect_).Deflate(2), alignment);
}
