// The drawing rectangle of the router library: a labelled, coloured box drawn on a device context.
#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class uiRect {
 public:
  // The router library's text alignment for left-aligned, vertically centred labels; any other
  // value centres the label both ways.
  static constexpr int kAlignLeftMiddle = 0x800;

  uiRect(const wxRect& rect, int flags) : rect_(rect), flags_(flags) {}

  void SetLabel(const wxString& label) { label_ = label; }
  void SetBackgroundColour(const wxColour& colour) { background_ = colour; }
  void SetTextAlign(int align) { align_ = align; }
  void SetRect(int x, int y, int width, int height) { rect_ = wxRect(x, y, width, height); }
  int GetRight() const { return rect_.GetRight(); }
  const wxRect& GetRect() const { return rect_; }
  const wxString& GetLabel() const { return label_; }
  const wxColour& GetBackgroundColour() const { return background_; }
  // The wx alignment flags the label is drawn with.
  int GetLabelAlignment() const;

  // Fills the rectangle, outlines it and draws the label clipped to it.
  void Draw(wxDC& dc, int flags) const;

 private:
  wxRect rect_;
  int flags_;
  wxString label_;
  wxColour background_ = *wxWHITE;
  int align_ = 0;
};
