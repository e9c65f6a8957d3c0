// Network view cells as an operator sees them: where a label is drawn inside its cell, and a
// view that is gone no longer hears the network manager.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "engine/NetworkManager.h"
#include "ui/ksNetworkView.h"
#include "ui/uiRect.h"

namespace {

// The bounding box of the dark (text) pixels of a label drawn in a white cell.
wxRect InkOf(int align) {
  const wxRect cellRect(0, 0, 300, 60);
  wxBitmap bitmap(cellRect.GetSize());
  wxImage image;
  {
    wxMemoryDC dc(bitmap);
    dc.SetFont(wxFont(wxFontInfo(10)));
    uiRect cell(cellRect, 0x20);
    cell.SetLabel("MMMM");
    cell.SetBackgroundColour(*wxWHITE);
    cell.SetTextAlign(align);
    cell.Draw(dc, 0);
  }
  image = bitmap.ConvertToImage();
  int left = image.GetWidth(), right = -1, top = image.GetHeight(), bottom = -1;
  // Skip the outline, one pixel on each side.
  for (int y = 1; y < image.GetHeight() - 1; ++y) {
    for (int x = 1; x < image.GetWidth() - 1; ++x) {
      if (image.GetRed(x, y) > 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

TEST(NetworkViewCellTest, LeftMiddleAlignmentIsLeftAndVerticallyCentredOthersCentred) {
  const struct {
    int align;
    bool left;
  } cases[] = {{uiRect::kAlignLeftMiddle, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.align);
    const wxRect ink = InkOf(c.align);
    ASSERT_GE(ink.GetRight(), ink.GetLeft()) << "nothing drawn";
    // Vertically centred either way: the ink's middle within a few pixels of the cell's.
    EXPECT_NEAR(30, (ink.GetTop() + ink.GetBottom()) / 2, 4);
    if (c.left) {
      EXPECT_LT(ink.GetLeft(), 10);
    } else {
      EXPECT_NEAR(150, (ink.GetLeft() + ink.GetRight()) / 2, 4);
    }
  }
}

TEST(NetworkViewCellTest, DestroyedViewLeavesTheNetworkManagersListeners) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "view");
  auto* view = new ksNetworkView(frame, wxID_ANY);
  EXPECT_EQ(1u, NetworkManager::Get()->GetListeners().count(view));
  view->Destroy();
  EXPECT_EQ(0u, NetworkManager::Get()->GetListeners().count(view));
  frame->Destroy();
}

}  // namespace
