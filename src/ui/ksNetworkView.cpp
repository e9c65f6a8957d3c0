/*
 * Lays out one network as a table of coloured cells and paints them. BuildCells walks the
 * network's platforms, switches, levels and routers in map order and gives each router one
 * 20-pixel row. Each parent cell spans the rows of its children. The cells go into the seven
 * collections, and the virtual size grows to fit them. The constructor builds the header row once
 * and subscribes to the network manager. Routing changes for the shown network and resizes rebuild
 * the cells, while OnPaint only draws what was built, so SetNetwork must be followed by BuildCells
 * before anything appears.
 */
#include "ui/ksNetworkView.h"

#include <wx/dcbuffer.h>

#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "services/ksRouter.h"

namespace {

constexpr int kRectFlags = 0x20;
constexpr int kTop = 30;
constexpr int kLine = 20;
constexpr int kRight = 1280;

const wxColour kHeader(100, 80, 155);
const wxColour kPairFirst(80, 90, 80);
const wxColour kPairSecond(80, 80, 90);
const wxColour kReadOnly(150, 150, 150);
const wxColour kDestination(140, 140, 140);
const wxColour kKnown(100, 155, 80);
const wxColour kKnownZero(60, 105, 40);
const wxColour kError(155, 80, 100);
const wxColour kNoNext(208, 208, 208);

struct StateLegend {
  const char* text;
  wxColour colour;
};

// States 0 to 5 have entries; any other value gives an empty label on the last entry's colour.
StateLegend Legend(int state) {
  static const StateLegend legend[] = {
      {"Normal", wxColour(80, 80, 80)},     {"Offered", wxColour(80, 80, 180)},
      {"Requested", wxColour(80, 180, 80)}, {"Offered & Requested", wxColour(80, 180, 180)},
      {"Released", wxColour(80, 255, 180)}, {"Accepted", wxColour(80, 255, 255)},
  };
  if (state >= 0 && state < 6) return legend[state];
  return {"", wxColour(80, 255, 255)};
}

uiRect Cell(int x, int y, int width, int height, const wxString& label, const wxColour& colour) {
  uiRect cell(wxRect(x, y, width, height), kRectFlags);
  cell.SetLabel(label);
  cell.SetBackgroundColour(colour);
  return cell;
}

// Name and colour of a switch's current or next source cell.
void SourceLabel(int source, const wxColour& none, wxString* label, wxColour* colour) {
  // kSourceNone gives an empty cell in the caller's colour, while a negative id or one the source
  // list does not know shows "Error". Source 0 is drawn in the darker known colour.
  if (source == kSourceNone) {
    *label = wxString();
    *colour = none;
    return;
  }
  const Source* found = source >= 0 ? SourceList::Get()->Find(source) : nullptr;
  if (!found) {
    *label = "Error";
    *colour = kError;
    return;
  }
  *label = found->GetName();
  *colour = source == 0 ? kKnownZero : kKnown;
}

// Flips between the two colours of the alternating pair.
class Alternation {
 public:
  // Returns the colour before flipping, so calls give kPairFirst, kPairSecond, kPairFirst and so
  // on. The reference is to a namespace constant, so it stays valid.
  const wxColour& Next() {
    const wxColour& colour = first_ ? kPairFirst : kPairSecond;
    first_ = !first_;
    return colour;
  }

 private:
  bool first_ = true;
};

}  // namespace

ksNetworkView::ksNetworkView(wxWindow* parent, wxWindowID id, const wxPoint& position,
                             const wxSize& size, long style, const wxString& name)
    : wxScrolledWindow(parent, id, position, size, style, name) {
  // wxAutoBufferedPaintDC in OnPaint needs this style, and OnPaint fills the whole area itself, so
  // no background erase is wanted.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Provisional size, until BuildCells sets one from the row count.
  SetVirtualSize(100, 600);
  SetScrollbars(20, 20, 50, 50, 0, 0);
  Bind(wxEVT_NETWORK_ROUTING_CHANGED, &ksNetworkView::OnRoutingChanged, this);
  Bind(wxEVT_NETWORK_REMOVE, &ksNetworkView::OnNetworkRemove, this);
  Bind(wxEVT_PAINT, &ksNetworkView::OnPaint, this);
  Bind(wxEVT_SIZE, &ksNetworkView::OnSize, this);
  Bind(wxEVT_MOTION, &ksNetworkView::OnMouseMove, this);
  // Registering is what routes routing-change and removal events here; the destructor undoes it.
  NetworkManager::Get()->AddListener(this);

  struct Column {
    const char* text;
    int x, width;
  };
  // Positions must match the cells BuildCells places, e.g. "Routers" at 470 covers the router name
  // (470, width 80) and the destination and source cells up to 750.
  const Column columns[] = {
      {"Networks", 10, 150}, {"Platforms", 160, 100}, {"Switches", 260, 100},
      {"Levels", 360, 110},  {"Routers", 470, 280},   {"QTR Source", 750, 150},
      {"Status", 900, 100},  {"QTR Next", 1000, 150}, {"W/S Off", 1150, 70},
      {"W/S Req", 1220, 60},
  };
  for (const Column& column : columns) {
    header_.push_back(Cell(column.x, 10, column.width, 20, column.text, kHeader));
  }
}

ksNetworkView::~ksNetworkView() { NetworkManager::Get()->RemoveListener(this); }

void ksNetworkView::BuildCells() {
  // Clearing first means a null network leaves only the header row to draw.
  for (auto& cells : cells_) cells.clear();
  if (!network_) return;

  // One alternation per column, kept across all parents, so colours keep alternating down the
  // whole column instead of restarting under each platform or switch; the router column alternates
  // over every router in the network.
  Alternation platformColour, switchColour, levelColour, routerColour;
  int y = kTop;
  for (const auto& [position, platform] : network_->GetPlatforms()) {
    const int platformTop = y;
    const wxColour& platformBackground = platformColour.Next();
    for (const auto& [id, theSwitch] : platform->GetSwitches()) {
      const int switchTop = y;
      const wxColour& switchBackground = switchColour.Next();
      for (const auto& [levelId, level] : theSwitch->GetLevels()) {
        const int levelTop = y;
        const wxColour& levelBackground = levelColour.Next();
        for (ksRouter* router : level.type->routers) {
          if (!router) continue;
          // -1 shows "Error", a non-negative index is looked up in the router's source packages,
          // and any other negative value leaves the text empty on kError.
          const int index = theSwitch->GetLevelSource(levelId, router->GetName());
          wxString sourceText;
          wxColour sourceColour = kError;
          if (index == -1) {
            sourceText = "Error";
          } else if (index >= 0) {
            const ksSourcePackage* package = router->GetSourcePackage(index);
            if (package) {
              sourceText = package->GetString(ksPackage::SHORT);
              sourceColour = index == 0 ? kKnownZero : kKnown;
            } else {
              sourceText = "Error";
            }
          }
          uiRect destination = Cell(550, y, 100, kLine, wxString(), kDestination);
          destination.SetTextAlign(uiRect::kAlignLeftMiddle);
          wxString sourceLabel;
          // Destination 0 is labelled "Training" without source text, and an unresolved
          // destination leaves both cells blank; only a resolved destination shows the source.
          if (level.destination == 0) {
            destination.SetLabel("Training");
          } else if (const ksDestinationPackage* package =
                         router->GetDestinationPackage(level.destination)) {
            destination.SetLabel(package->GetString(ksPackage::SHORT));
            sourceLabel = sourceText;
          }
          // wxRect::GetRight is x + width - 1, so the source cell starts at 550 + 100 = 650 and,
          // 100 wide, ends at 749, just before the status columns at 750.
          const int sourceLeft = destination.GetRight() + 1;
          uiRect source = Cell(sourceLeft, y, 750 - sourceLeft, kLine, sourceLabel, sourceColour);
          source.SetTextAlign(uiRect::kAlignLeftMiddle);
          cells_[kRoutingCells].push_back(destination);
          cells_[kRoutingCells].push_back(source);
          cells_[kRouterCells].push_back(
              Cell(470, y, 80, kLine, router->GetName(), routerColour.Next()));
          y += kLine;
        }
        // The level cell spans its routers' rows: three routers from y = 30 make it 60 high, and
        // the next level starts at 90. A level with no routers gets height 0.
        cells_[kLevelCells].push_back(
            Cell(360, levelTop, 110, y - levelTop, levelId, levelBackground));
      }
      // A switch whose levels hold 3 and 2 routers is 100 high, and its five status cells share
      // that height.
      const int height = y - switchTop;
      // Switch number 7 shows as "[007]", with the id on a second line.
      cells_[kSwitchCells].push_back(
          Cell(260, switchTop, 100, height,
               wxString::Format("[%03u]\n%s", theSwitch->Number(), theSwitch->GetId()),
               switchBackground));
      wxString label;
      wxColour colour;
      // No current source shows an empty cell in the known colour, and no next source shows the
      // light grey below.
      SourceLabel(theSwitch->GetCurrentSource(), kKnown, &label, &colour);
      cells_[kStatusCells].push_back(Cell(750, switchTop, 150, height, label, colour));
      const StateLegend legend = Legend(static_cast<int>(theSwitch->GetState()));
      cells_[kStatusCells].push_back(Cell(900, switchTop, 100, height, legend.text, legend.colour));
      SourceLabel(theSwitch->GetNextSource(), kNoNext, &label, &colour);
      cells_[kStatusCells].push_back(Cell(1000, switchTop, 150, height, label, colour));
      // Offered and requested values are padded to three digits, e.g. 5 gives "005".
      cells_[kStatusCells].push_back(Cell(1150, switchTop, 70, height,
                                          wxString::Format("%03d", theSwitch->GetOfferedBy()),
                                          *wxWHITE));
      cells_[kStatusCells].push_back(Cell(1220, switchTop, 60, height,
                                          wxString::Format("%03d", theSwitch->GetRequestedBy()),
                                          *wxWHITE));
    }
    cells_[kPlatformCells].push_back(
        Cell(160, platformTop, 100, y - platformTop, platform->GetName(), platformBackground));
  }
  // The network cell spans every row from kTop; with no platforms its height is 0.
  cells_[kNetworkCells].push_back(Cell(
      10, kTop, 150, y - kTop, wxString::Format("[%u] %s", network_->GetId(), network_->GetName()),
      network_->IsReadOnly() ? kReadOnly : kPairFirst));
  // The width kRight is where the last column ends (1220 + 60), and 100 pixels are left spare
  // below the last row.
  SetVirtualSize(kRight, y + 100);
}

void ksNetworkView::OnRoutingChanged(NetworkEvent& event) {
  // Events name their network; those for other networks are ignored.
  if (!network_ || event.GetString() != network_->GetName()) return;
  BuildCells();
  Refresh(true);
}

void ksNetworkView::OnNetworkRemove(NetworkEvent&) { network_ = nullptr; }

void ksNetworkView::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  // Shifts the origin by the scroll position, so cells draw in virtual coordinates.
  DoPrepareDC(dc);
  dc.SetFont(GetFont());
  dc.SetBackgroundMode(wxTRANSPARENT);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.SetPen(*wxTRANSPARENT_PEN);
  const wxSize area = GetVirtualSize();
  // Fills the larger of virtual and client size, so a window bigger than the table is still white
  // behind the cells.
  dc.DrawRectangle(0, 0, std::max(area.x, GetClientSize().x), std::max(area.y, GetClientSize().y));
  // Collections draw in enum order, with the header last.
  for (const auto& cells : cells_) {
    for (const uiRect& cell : cells) cell.Draw(dc, 0);
  }
  for (const uiRect& cell : header_) cell.Draw(dc, 0);
}

void ksNetworkView::OnSize(wxSizeEvent& event) {
  // Skip lets the scrolled window's own size handling run as well.
  BuildCells();
  Refresh(true);
  event.Skip();
}

void ksNetworkView::OnMouseMove(wxMouseEvent& event) {
  // Any tooltip is cleared on every move; Skip passes the event on.
  SetToolTip(wxString());
  event.Skip();
}
