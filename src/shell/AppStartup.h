// The start-up checks and connections that both applications (window and headless) run, and
// what they undo at exit.
#pragma once

#include <wx/string.h>

#include <functional>
#include <memory>

#include "shell/DriverView.h"
#include "shell/InstanceLock.h"

class HubClient;
class wxEvtHandler;

class AppStartup {
 public:
  using MessageBox = std::function<void(const wxString&, const wxString&, MessageIcon)>;
  using LogLine = std::function<void(const wxString&)>;

  // `box` shows a message box. `log` writes one time-stamped log line while the driver's own
  // log does not exist yet; without it the line goes to standard error.
  explicit AppStartup(MessageBox box, LogLine log = nullptr);
  ~AppStartup();

  // The checks and the connection before the driver exists: device range, lock, client.
  bool Begin(unsigned device) { return CheckDevice(device) && AcquireLock() && ConnectClient(); }

  // Each shows its box and returns false when start-up must end.
  bool CheckDevice(unsigned device);
  // The per-host lock "Varnox" (one instance, whatever the device).
  bool AcquireLock();
  // Builds the client from the environment, installs it as the process's client and connects.
  // On failure the box is followed by a log line with the reason (installation file, hub
  // address, listening port, or the hub refusing this workstation).
  bool ConnectClient();
  bool RegisterDriver(wxEvtHandler* driver, unsigned device);
  // Cleanup of the client, release of the lock. Remembers a lost hub for ExitStatus.
  void Exit();

  HubClient* GetClient() const { return client_.get(); }

  // What the process returns once the application has ended with `runStatus`: the status set
  // by EndWithStatus when there is one; otherwise a lost hub connection turns a clean stop into
  // kExitHubLost.
  static int ExitStatus(int runStatus);
  // For a program that ends before it runs (its command line answered, a check made): the
  // status to return although the application's initialisation returned false.
  static void EndWithStatus(int status);
  static constexpr int kExitHubLost = 2;

 private:
  MessageBox box_;
  LogLine log_;
  InstanceLock lock_;
  std::unique_ptr<HubClient> client_;
};
