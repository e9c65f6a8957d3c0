#include "hub/HoldBack.h"

#include "hub/HubCore.h"
#include "services/GXPClient.h"

void HoldBack::Reset() {
  modes_.clear();
  told_.clear();
  newestPing_ = 0;
  standbys_ = 0;
  holding_ = false;
}

bool HoldBack::Held(int64_t seen) {
  // Only a driver holds back, and only once the hub has pinged it: ours pings a driver before
  // it tells it its first mode, and a hub that never pings cannot be timed.
  if (modes_.empty() || newestPing_ == 0 || standbys_ == 0) {
    holding_ = false;
    return false;
  }
  if (!holding_ && seen - newestPing_ > kHoldBackMs) {
    holding_ = true;
    // Pings read late (this process was stopped) carry old stamps. Only one sent after the hub
    // would have replaced this driver, had it wanted to, ends the hold: the hub's RxOnly comes
    // before such a ping.
    resumeAfter_ = newestPing_ + HubCore::kDriverAnswerMs + HubCore::kLateCheckMs;
  }
  return holding_;
}

void HoldBack::NotePing(int64_t stamp, unsigned standbys, int64_t seen) {
  Held(seen);  // a hold that began while nothing arrived, before the stamp moves on
  if (stamp >= newestPing_) {
    newestPing_ = stamp;
    standbys_ = standbys;
  }
  if (holding_ && seen - newestPing_ <= kHoldBackMs && newestPing_ > resumeAfter_) {
    holding_ = false;
  }
}

int HoldBack::Reported(unsigned device, int64_t seen) {
  const auto found = modes_.find(device);
  if (found == modes_.end()) return kDriverModeJustStarted;
  if (found->second == kDriverModeTxRx && Held(seen)) return kDriverModeRxOnly;
  return found->second;
}

std::vector<HubMessage> HoldBack::Retell(int64_t seen) {
  std::vector<HubMessage> retold;
  for (const auto& entry : modes_) {
    const int mode = Reported(entry.first, seen);
    const auto told = told_.find(entry.first);
    if (told != told_.end() && told->second == mode) continue;
    told_[entry.first] = mode;
    HubMessage message;
    message.kind = HubMessage::kModeChanged;
    message.device = entry.first;
    message.mode = mode;
    retold.push_back(message);
  }
  return retold;
}

bool HoldBack::Due(int64_t* when) const {
  if (holding_ || modes_.empty() || newestPing_ == 0 || standbys_ == 0) return false;
  *when = newestPing_ + kHoldBackMs + 1;
  return true;
}
