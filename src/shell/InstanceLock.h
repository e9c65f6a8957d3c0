// The per-host single-instance lock: an advisory lock on a file named after the lock in the
// user's home folder, released when the holder exits or dies.
#pragma once

#include <wx/string.h>

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }

  // False when another process holds the lock `name` (or the lock file cannot be made).
  bool Acquire(const wxString& name, const wxString& folder);
  void Release();

 private:
  int fd_ = -1;
};
