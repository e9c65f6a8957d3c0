// A command-line client's end of the hub link (gxp-panel, gxp-board): messages arrive on the
// link's network thread and wait here until the program's loop takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "hub/HubMessage.h"

class PanelInbox : public HubPeer {
 public:
  void Deliver(const HubMessage& message) override;

  // Takes the oldest message, waiting until `deadline` at most. False when none came.
  bool Take(std::chrono::steady_clock::time_point deadline, HubMessage* message);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HubMessage> messages_;
};
