// A real process for end-to-end tests: started with its own environment, its standard output
// and error captured to files, stopped (SIGTERM, then SIGKILL) when the object goes away, also
// when a test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // `environment` is added to (and overrides) this process's environment.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // Waits until standard output contains `text`; false on timeout or exit.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The same for standard error.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for the exit; returns the exit status, or -1 on timeout (the process keeps running).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int signal) const;
  bool Running();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string outPath_, errPath_;
};

// Path of a built program (varnox, gxp-hub, gxp-panel).
std::string BuiltProgram(const std::string& name);
// A loopback port that was free a moment ago.
int FreePort();
