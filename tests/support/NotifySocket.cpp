/*
 * Receives sd_notify datagrams on a Unix socket bound in its own TestFolder. If the socket cannot
 * be made or bound, Path stays empty, fd_ stays -1 and every read returns nothing. Until calls
 * Next again and again on a shrinking deadline.
 */
#include "support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

NotifySocket::NotifySocket() {
  const std::string path = folder_.File("notify").ToStdString();
  sockaddr_un address{};
  // The path and its terminating NUL must both fit in sun_path, which is why the memcpy copies
  // size() + 1 bytes.
  if (path.size() >= sizeof(address.sun_path)) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  path_ = path;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

std::string NotifySocket::Next(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::string();
  pollfd ready{fd_, POLLIN, 0};
  // Anything other than exactly one ready descriptor, whether a timeout or an error, gives an
  // empty text.
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::string();
  char buffer[4096];
  const ssize_t size = recv(fd_, buffer, sizeof(buffer), 0);
  // An empty datagram also reads as an empty text.
  return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

std::vector<std::string> NotifySocket::Until(const std::string& message,
                                             std::chrono::milliseconds timeout) {
  std::vector<std::string> messages;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is recomputed on each pass, so the whole call waits no longer than `timeout`,
    // however many messages arrive.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return messages;
    std::string next = Next(left);
    if (next.empty()) return messages;
    messages.push_back(next);
    if (next == message) return messages;
  }
}
