/*
 * Exchanges signed messages with region sites through their slots. LoadRegions fills the table of
 * regions by slot. SendToAllRegions stamps a word with the UTC time, sends it to every region and
 * starts the response timer; OnResponseTimeout marks regions that did not acknowledge.
 * OnRegionSlot routes replies to OnAcknowledgement or OnStateReport, and changes go out as
 * tallies. FillPollState copies alive flags and states for poll answers.
 */
#include "regions/RegionMonitor.h"

#include <wx/timer.h>
#include <wx/xml/xml.h>

#include "base/Clock.h"
#include "base/LogText.h"
#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "crypto/HashKeyCipher.h"
#include "services/GXPClient.h"
#include "slots/PollState.h"
#include "slots/SlotMap.h"

namespace {

constexpr const char* kTag = "Regions";

wxString UtcNow() { return Clock::Now().Format("%Y-%m-%dT%H:%M:%S", wxDateTime::UTC); }

}  // namespace

RegionMonitor::RegionMonitor(unsigned device, GXPClient* client, wxTimer* responseTimer)
    : device_(device), client_(client), responseTimer_(responseTimer) {}

// A site with no readable slot, or a later site at a slot already taken, is skipped without a
// line.
void RegionMonitor::LoadRegions(const wxXmlNode& element) {
  for (const wxXmlNode* child = element.GetChildren(); child; child = child->GetNext()) {
    if (!ConfigXml::IsElement(child, "site")) continue;
    unsigned slot = 0;
    const wxString slotText = child->GetAttribute("slot", wxString());
    if (!ConfigXml::ParseUnsigned(slotText, &slot)) continue;
    const wxString name = child->GetAttribute("name", wxString());
    // Anywhere else its messages would overwrite another slot's tallies, and its answers could
    // never be told from a state report.
    if (slot < FirstRegionSlot || slot > LastRegionSlot) {
      ksLog::Get()->Log(kTag, wxString::Format("Region '%s' at slot %u skipped: regions sit at "
                                               "slots %u to %u",
                                               EscapeForLog(name), slot, unsigned{FirstRegionSlot},
                                               unsigned{LastRegionSlot}));
      continue;
    }
    if (regions_.count(slot)) continue;
    Region region;
    region.slot = slot;
    region.name = name;
    region.key = DecryptHashKey(child->GetAttribute("key", wxString()));
    regions_.emplace(slot, std::move(region));
  }
}

bool RegionMonitor::SendToRegion(unsigned slot, const wxString& message) {
  const auto found = regions_.find(slot);
  if (found == regions_.end()) return false;
  Region& region = found->second;
  // A response of 1 means an acknowledgement is awaited and 2 means one arrived. The unsigned
  // message is kept so a later ACK can be matched.
  region.lastSent = Clock::Now();
  region.response = 1;
  lastMessages_[slot] = message;
  // The sent text is the message, a comma, and its hash under the region's key.
  Publish(slot, message + "," + HashMessage(region.key, message));
  return true;
}

void RegionMonitor::SendToAllRegions(const wxString& word) {
  // A standby sends nothing and starts no timer.
  if (!client_->IsTxRx(device_)) return;
  const wxString message = word + ":" + UtcNow();
  for (const auto& entry : regions_) SendToRegion(entry.first, message);
  if (responseTimer_) responseTimer_->StartOnce(static_cast<int>(responseWindow_));
}

void RegionMonitor::OnRegionSlot(unsigned slot, const wxString& text) {
  // Under unsigned arithmetic only slots 4000 to 4009 are acknowledgements, since a slot below
  // 4000 wraps to a huge value. Any other slot is a state report, looked up at slot -
  // RegionSlot::kState.
  const bool acknowledgement = slot - 4000 <= 9;
  const auto found = regions_.find(acknowledgement ? slot : slot - RegionSlot::kState);
  if (found == regions_.end()) return;
  if (acknowledgement) {
    OnAcknowledgement(found->second, text);
  } else {
    OnStateReport(found->second, text);
  }
}

void RegionMonitor::OnAcknowledgement(Region& region, const wxString& text) {
  if (text.BeforeFirst(':') != "ACK") return;
  // "ACK:message,anything": without a "," nothing is left to compare.
  const wxString message = text.AfterFirst(':').BeforeLast(',');
  const auto last = lastMessages_.find(region.slot);
  // Only an ACK echoing the latest message sent to that region counts; an older or altered one is
  // ignored.
  if (last == lastMessages_.end() || last->second != message) return;
  region.response = 2;
  if (message.BeforeFirst(':').Contains("RECALL")) recallPending_.erase(region.slot);
  // The alive tally is published only when the region was not already alive.
  if (region.alive != 1) {
    region.alive = 1;
    ksLog::Get()->Log(kTag, EscapeForLog(region.name) + " responding again");
    Publish(region.slot + RegionSlot::kAlive, "1");
  }
}

void RegionMonitor::OnStateReport(Region& region, const wxString& text) {
  if (text != region.state) {
    // The region writes its state: as shown in a line it must not start another line.
    ksLog::Get()->Log(kTag, EscapeForLog(region.name) + " state changed to " + EscapeForLog(text));
    region.state = text;
    Publish(region.slot + RegionSlot::kState, text);
  }
  // Any state report, changed or not, clears a pending recall.
  recallPending_.erase(region.slot);
}

void RegionMonitor::OnResponseTimeout() {
  for (auto& [slot, region] : regions_) {
    // Acknowledged regions and regions already marked dead are skipped, so each lapse is logged
    // and published once.
    if (region.response == 2 || region.alive == 0) continue;
    region.alive = 0;
    ksLog::Get()->Log(kTag, EscapeForLog(region.name) + " hasn't responded in time");
    Publish(slot + RegionSlot::kAlive, "0");
  }
}

void RegionMonitor::MarkAllRecallPending() {
  for (const auto& entry : regions_) recallPending_.insert(entry.first);
}

void RegionMonitor::SetResponseWindow(unsigned milliseconds) {
  // Zero becomes 1 ms.
  responseWindow_ = milliseconds == 0 ? 1 : milliseconds;
}

wxString RegionMonitor::GetLastMessage(unsigned slot) const {
  const auto found = lastMessages_.find(slot);
  return found == lastMessages_.end() ? wxString() : found->second;
}

void RegionMonitor::FillPollState(PollState* state) const {
  state->regions.clear();
  for (const auto& [slot, region] : regions_) {
    PollState::Region polled;
    polled.slot = slot;
    polled.alive = region.alive;
    polled.state = region.state;
    state->regions.push_back(polled);
  }
}

void RegionMonitor::Publish(unsigned slot, const wxString& text) {
  client_->SendInfoTally(device_, slot, text, 0, true, true);
}
