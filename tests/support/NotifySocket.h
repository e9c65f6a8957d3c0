// Plays systemd's side of sd_notify for a test: a Unix datagram socket in a folder of its own,
// whose path goes into a child's NOTIFY_SOCKET, and the messages the child sends to it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/TestFolder.h"

class NotifySocket {
 public:
  NotifySocket();
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The socket's path for NOTIFY_SOCKET; empty when it could not be made.
  const std::string& Path() const { return path_; }
  // The next message, or an empty text when none came within `timeout`.
  std::string Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Messages until one equals `message` (which is the last one returned), or all that came
  // within `timeout` when it did not.
  std::vector<std::string> Until(const std::string& message,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  TestFolder folder_;
  std::string path_;
  int fd_ = -1;
};
