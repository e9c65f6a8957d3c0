/*
 * Runs a program as a child process whose environment is the parent's with overrides applied. Its
 * stdin is /dev/null, and stdout and stderr go to per-child temporary files. Tests poll those
 * files for expected text, wait for the exit status (which is cached once the child is reaped) or
 * send signals. The destructor stops a child that is still running and deletes both files.
 * BuiltProgram and FreePort supply a program path and a loopback port for starting such children.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// A file that is missing or not yet written reads as an empty string, because nothing is extracted
// from the unopened buffer.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unique name is only a base: two calls give two different bases, each with its suffix
// appended.
std::string TempPath(const char* suffix) {
  char name[] = "/tmp/varnox-proc-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  // The unique name was all we needed: the files used are NAME.out and NAME.err.
  unlink(name);
  return std::string(name) + suffix;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment)
    : outPath_(TempPath(".out")), errPath_(TempPath(".err")) {
  // Later assignments win, so an override replaces an inherited variable, and entries without '='
  // are dropped.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  // The pointers point into envText and argCopy, which stay alive through exec; everything is
  // built before fork so the child needs no allocation.
  std::vector<char*> envp, args;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& text : argCopy) args.push_back(text.data());
  args.push_back(nullptr);

  // fork and exec rather than posix_spawn, to ask for SIGKILL when this process ends: a test or
  // benchmark that crashes then leaves no hub, driver or node behind. Only async-signal-safe
  // calls between fork and exec, with everything they need prepared above.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Checking getppid catches a parent that died before the death signal was armed. Exit code 127
    // marks any setup failure.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(127);
    }
    // execve does no PATH search, so argv[0] must be a path, such as one from BuiltProgram.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // If fork fails, pid_ is -1, so Wait returns -1 and Signal and Running do nothing.
  pid_ = pid > 0 ? pid : -1;
}

// SIGTERM gets five seconds; only if the child is still running does SIGKILL follow, with five
// more seconds.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    Signal(SIGTERM);
    if (Wait(std::chrono::seconds(5)) == -1 && !exited_) {
      Signal(SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

std::string ChildProcess::Stdout() const { return ReadFile(outPath_); }
std::string ChildProcess::Stderr() const { return ReadFile(errPath_); }

namespace {

// Polls every 20 ms and stops early once the process is gone, but the final read still catches
// text written just before it exited.
bool WaitForText(pid_t pid, const std::function<std::string()>& read, const std::string& text,
                 std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (read().find(text) != std::string::npos) return true;
    if (pid <= 0 || kill(pid, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return read().find(text) != std::string::npos;
}

}  // namespace

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitForText(
      pid_, [this] { return Stdout(); }, text, timeout);
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitForText(
      pid_, [this] { return Stderr(); }, text, timeout);
}

// The status is the exit code, or 128 plus the signal number (SIGTERM gives 143). A timeout
// returns -1, and a zero timeout makes a single non-blocking check.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  if (pid_ <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

// The zero-timeout Wait also reaps a child that has exited and caches its status.
bool ChildProcess::Running() { return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == -1; }

std::string BuiltProgram(const std::string& name) {
#ifdef VARNOX_BINARY_DIR
  return std::string(VARNOX_BINARY_DIR) + "/" + name;
#else
  return "./" + name;
#endif
}

// Binding port 0 lets the kernel choose the port. The socket is closed before returning, so the
// caller can bind the port itself, and 0 is returned if the bind fails.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}
