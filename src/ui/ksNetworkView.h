// One network's page: a scrolled, custom-drawn table of every switch with its router bindings,
// the sources the routers carry and its handover state. Cells are built on routing changes and
// resizes; painting only draws them.
#pragma once

#include <wx/scrolwin.h>

#include <vector>

#include "ui/uiRect.h"

class Network;
class NetworkEvent;

class ksNetworkView : public wxScrolledWindow {
 public:
  // The cell collections, in drawing order.
  enum Collection {
    kNetworkCells,
    kPlatformCells,
    kSwitchCells,
    kLevelCells,
    kRouterCells,
    kRoutingCells,
    kStatusCells,
    kCollectionCount,
  };

  ksNetworkView(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxHSCROLL | wxVSCROLL,
                const wxString& name = "ID_NETWORK_VIEW");
  // Leaves the network manager's listeners, so that no event reaches a destroyed view.
  ~ksNetworkView() override;

  // `network` is not owned; null shows only the header row.
  void SetNetwork(Network* network) { network_ = network; }
  Network* GetNetwork() const { return network_; }

  void BuildCells();

  const std::vector<uiRect>& GetHeaderCells() const { return header_; }
  const std::vector<uiRect>& GetCells(Collection collection) const { return cells_[collection]; }

 protected:
  wxSize DoGetBestSize() const override { return wxSize(100, 600); }

 private:
  void OnRoutingChanged(NetworkEvent& event);
  void OnNetworkRemove(NetworkEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMouseMove(wxMouseEvent& event);

  Network* network_ = nullptr;
  std::vector<uiRect> header_;
  std::vector<uiRect> cells_[kCollectionCount];
};
