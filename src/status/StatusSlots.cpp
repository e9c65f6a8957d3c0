/*
 * Keeps the refusal count and each router's text, and sends them through the publisher only while
 * isTxRx says this instance is TxRx. OnRefused and SetRouters publish as values change; OnMirrored
 * lets a standby adopt the TxRx count and marks the slots the hub already holds;
 * PublishUnmirrored, on takeover, fills in the rest and clears those marks. Answer serves polls
 * from the same state.
 */
#include "status/StatusSlots.h"

#include "services/ksRouter.h"
#include "slots/SlotMap.h"

namespace {

// 90 router slots: 2299 - 2210 + 1.
constexpr size_t kRouterSlots = LastRouterStatusSlot - FirstRouterStatusSlot + 1;

}  // namespace

StatusSlots::StatusSlots(std::function<bool()> isTxRx, Publisher publish)
    : isTxRx_(std::move(isTxRx)), publish_(std::move(publish)) {}

bool StatusSlots::IsStatusSlot(unsigned slot) {
  return slot >= CommandsRefusedSlot && slot <= LastRouterStatusSlot;
}

wxString StatusSlots::RouterText(const RouterState& router) {
  return (router.connected ? "1:" : "0:") + router.name;
}

void StatusSlots::OnRefused() {
  if (!isTxRx_()) return;
  ++refused_;
  publish_(CommandsRefusedSlot,
           wxString::Format("%llu", static_cast<unsigned long long>(refused_)));
}

void StatusSlots::SetRouters(const std::vector<RouterState>& routers) {
  const bool txrx = isTxRx_();
  for (size_t i = 0; i < routers.size() && i < kRouterSlots; ++i) {
    const wxString text = RouterText(routers[i]);
    // An unchanged text is skipped, so a repeated call publishes nothing; routers_ never shrinks,
    // so slots past a shorter list keep their last text.
    if (i < routers_.size() && routers_[i] == text) continue;
    if (i >= routers_.size()) routers_.resize(i + 1);
    routers_[i] = text;
    if (txrx) publish_(FirstRouterStatusSlot + static_cast<unsigned>(i), text);
  }
}

void StatusSlots::ReadRouters(const ksRouterManager& manager) {
  std::vector<RouterState> routers;
  for (auto it = manager.GetRouterBegin(); it != manager.GetRouterEnd(); ++it) {
    routers.push_back({it->first, it->second->IsConnected()});
  }
  SetRouters(routers);
}

void StatusSlots::OnMirrored(unsigned slot, const wxString& text) {
  if (!IsStatusSlot(slot)) return;
  mirrored_.insert(slot);
  if (slot != CommandsRefusedSlot) return;
  unsigned long long count = 0;
  // Only a plain whole number is taken: an empty, signed or unparsable text leaves the count as it
  // was, though the slot stays marked as mirrored.
  if (text.empty() || !text.IsNumber() || text[0] == '-' || !text.ToULongLong(&count)) return;
  refused_ = count;
}

void StatusSlots::PublishUnmirrored() {
  if (!isTxRx_()) return;
  wxString text;
  for (unsigned slot = CommandsRefusedSlot; slot <= LastRouterStatusSlot; ++slot) {
    if (mirrored_.count(slot) != 0) continue;
    if (Answer(slot, &text) && !text.empty()) publish_(slot, text);
  }
  mirrored_.clear();
}

bool StatusSlots::Answer(unsigned slot, wxString* text) const {
  if (!IsStatusSlot(slot)) return false;
  text->clear();
  if (slot == CommandsRefusedSlot) {
    *text = wxString::Format("%llu", static_cast<unsigned long long>(refused_));
  } else if (slot >= FirstRouterStatusSlot && slot - FirstRouterStatusSlot < routers_.size()) {
    *text = routers_[slot - FirstRouterStatusSlot];
  }
  return true;
}
