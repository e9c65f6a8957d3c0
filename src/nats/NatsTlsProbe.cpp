#include "nats/NatsTlsProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The first alert the server sent, from this thread's OpenSSL errors (which it empties).
bool TakeAlert(std::string* alert) {
  bool found = false;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    if (found || ERR_GET_LIB(code) != ERR_LIB_SSL || ERR_GET_REASON(code) < SSL_AD_REASON_OFFSET) {
      continue;
    }
    const char* text = ERR_reason_error_string(code);
    *alert = text ? text : "a TLS alert";
    found = true;
  }
  return found;
}

// SIGPIPE blocked on this thread while it lives; one the probe raised is taken before the old
// mask returns.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, old_;
  bool pendingBefore_ = false;
};

// A connected socket to "scheme://host:port", with reads and writes bounded by `timeoutMs`;
// -1 when it cannot be had.
int Connect(const std::string& url, int timeoutMs) {
  std::string address = url;
  const size_t scheme = address.find("://");
  if (scheme != std::string::npos) address.erase(0, scheme + 3);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    bool connected = connect(fd, at->ai_addr, at->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      int failure = 0;
      socklen_t length = sizeof(failure);
      connected = poll(&waiting, 1, timeoutMs) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    }
    if (!connected) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  // Blocking from here, each read and write bounded.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  const int mode = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
  return fd;
}

// Reads the server's first line, which must be its INFO.
bool ReadInfo(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 65536 && read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') return line.compare(0, 5, "INFO ") == 0;
  }
  return false;
}

enum class Answer { kUnreached, kRefused, kTaken };

Answer Probe(const std::string& url, const std::string& authority, const std::string& credentials,
             int timeoutMs, std::string* alert) {
  const int fd = Connect(url, timeoutMs);
  if (fd < 0) return Answer::kUnreached;
  std::unique_ptr<int, void (*)(int*)> socket(new int(fd), [](int* owned) {
    close(*owned);
    delete owned;
  });
  if (!ReadInfo(fd)) return Answer::kUnreached;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  if (!context) return Answer::kUnreached;
  const bool trusted = authority.empty() ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                                         : SSL_CTX_load_verify_locations(
                                               context.get(), authority.c_str(), nullptr) == 1;
  if (!trusted) return Answer::kUnreached;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (!credentials.empty() &&
      (SSL_CTX_use_certificate_chain_file(context.get(), credentials.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(context.get(), credentials.c_str(), SSL_FILETYPE_PEM) != 1)) {
    return Answer::kUnreached;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return Answer::kUnreached;
  ERR_clear_error();
  // Before TLS 1.3 the server refuses within the handshake; with it, just after: the alert is
  // the first thing to read. Nothing is written first, since a server that has hung up answers
  // a write with a reset.
  if (SSL_connect(ssl.get()) != 1) return TakeAlert(alert) ? Answer::kRefused : Answer::kUnreached;
  // A server that took the certificate waits for CONNECT: no alert comes within the wait.
  const int wait = std::min(timeoutMs, 1000);
  timeval limit{wait / 1000, (wait % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char answer[256];
  if (SSL_read(ssl.get(), answer, sizeof(answer)) <= 0 && TakeAlert(alert)) {
    return Answer::kRefused;
  }
  ERR_clear_error();
  return Answer::kTaken;
}

}  // namespace

bool FindNatsTlsRefusal(const std::vector<std::string>& servers, const std::string& authority,
                        const std::string& credentials, int timeoutMs, NatsTlsRefusal* refusal) {
  const SigpipeHeld held;
  for (const std::string& server : servers) {
    std::string alert;
    switch (Probe(server, authority, credentials, timeoutMs, &alert)) {
      case Answer::kRefused:
        refusal->server = server;
        refusal->alert = alert;
        return true;
      case Answer::kTaken:
        // The servers share their authority and users: the next would answer the same.
        return false;
      case Answer::kUnreached:
        break;
    }
  }
  return false;
}
