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

  explicit AppStartup(MessageBox box);
  ~AppStartup();

  // The checks and the connection before the driver exists: device range, lock, client.
  bool Begin(unsigned device) { return CheckDevice(device) && AcquireLock() && ConnectClient(); }

  // Each shows its box and returns false when start-up must end.
  bool CheckDevice(unsigned device);
  // The per-host lock "Varnox" (one instance, whatever the device).
  bool AcquireLock();
  // Builds the client from the environment, installs it as the process's client and connects.
  bool ConnectClient();
  bool RegisterDriver(wxEvtHandler* driver, unsigned device);
  // Cleanup of the client, release of the lock.
  void Exit();

  HubClient* GetClient() const { return client_.get(); }

 private:
  MessageBox box_;
  InstanceLock lock_;
  std::unique_ptr<HubClient> client_;
};
