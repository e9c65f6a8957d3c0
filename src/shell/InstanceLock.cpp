/*
 * Takes the lock with a non-blocking exclusive flock on an opened lock file; holding the
 * descriptor open keeps the lock.
 */
#include "shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool InstanceLock::Acquire(const wxString& name, const wxString& folder) {
  Release();
  const wxString path = folder + "/." + name + ".lock";
  fd_ = ::open(path.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of waiting for its holder.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    Release();
    return false;
  }
  return true;
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
