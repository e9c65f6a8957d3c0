/*
 * Deliver appends under the mutex and wakes one waiter; Take waits on that condition, so messages
 * leave in arrival order.
 */
#include "hub/PanelInbox.h"

void PanelInbox::Deliver(const HubMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(message);
  arrived_.notify_one();
}

bool PanelInbox::Take(std::chrono::steady_clock::time_point deadline, HubMessage* message) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_until(lock, deadline, [this] { return !messages_.empty(); })) return false;
  *message = std::move(messages_.front());
  messages_.pop_front();
  return true;
}
