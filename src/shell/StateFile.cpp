#include "shell/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/LogText.h"
#include "engine/NetworkManager.h"
#include "log/LogBook.h"
#include "slots/SlotMap.h"

namespace {

wxString Reason(int code) { return wxString(std::strerror(code)); }

// What stands at the path instead of a file.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes; fewer only at the end of the file or at an error (`*error` set).
size_t ReadFully(int fd, char* buffer, size_t size, bool* ended, int* error) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      *ended = true;
      break;
    } else if (errno != EINTR) {
      *error = errno;
      break;
    }
  }
  return got;
}

// What is wrong with one record as read, or null when it is what a save writes. The text it
// reads as is the same either way.
const char* RecordDamage(const char* record, const wxString& text) {
  const char* const end = record + StateFile::kRecordSize;
  const char* const zero = std::find(record, end, '\0');
  if (zero != record && text.empty()) return "is not UTF-8 text: it reads as empty";
  if (zero == end) return "has no terminating zero: its first 255 bytes are read";
  if (std::any_of(zero + 1, end, [](char c) { return c != '\0'; })) {
    return "holds bytes after its terminating zero: they are not read";
  }
  return nullptr;
}

}  // namespace

bool StateFile::IsSaved(unsigned slot) {
  if (slot < PlatformSourceSlot) return slot % 10 == 5 || slot % 10 == 7;
  return true;
}

size_t StateFile::FittingLength(const char* bytes, size_t length) {
  if (length < kRecordSize) return length;
  size_t cut = kRecordSize - 1;
  // Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void StateFile::Say(const wxString& line) const {
  if (log_) log_->AddLine(line);
}

bool StateFile::Save(bool repeatQuietly) {
  std::vector<char> image(kFileSize, '\0');
  for (unsigned slot = 1; slot <= kRecords; ++slot) {
    if (!IsSaved(slot)) continue;
    const wxString text = NetworkManager::Get()->GetSlotValue(slot);
    const wxScopedCharBuffer bytes = text.utf8_str();
    const size_t length = FittingLength(bytes.data(), bytes.length());
    std::memcpy(&image[(slot - 1) * kRecordSize], bytes.data(), length);
  }
  wxString error;
  if (Write(image.data(), image.size(), &error)) {
    lastSaveError_.clear();
    return true;
  }
  // The minute's save into a full disk would say the same every minute.
  if (!repeatQuietly || error != lastSaveError_) {
    Say(wxString::Format("Unable to save state file '%s': %s", EscapeForLog(path_), error));
  }
  lastSaveError_ = error;
  return false;
}

bool StateFile::Write(const char* image, size_t size, wxString* error) const {
  const wxString temporary = path_ + ".tmp";
  const auto temporaryName = temporary.fn_str();
  // Non-blocking: a FIFO in the temporary file's place must not hold the driver.
  const int fd = ::open(temporaryName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = wxString::Format("the temporary file cannot be created (%s)", Reason(errno));
    return false;
  }
  int code = 0;
  for (size_t done = 0; done < size && code == 0;) {
    const ssize_t n = ::write(fd, image + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      code = n == 0 ? EIO : errno;
    }
  }
  // A full disk may only be reported when the file is closed.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(temporaryName);
    *error = wxString::Format("the temporary file cannot be written (%s)", Reason(code));
    return false;
  }
  if (::rename(temporaryName, path_.fn_str()) != 0) {
    code = errno;
    ::unlink(temporaryName);
    *error = wxString::Format("the temporary file cannot take its place (%s)", Reason(code));
    return false;
  }
  return true;
}

bool StateFile::Load(const Apply& apply) const {
  const wxString shown = EscapeForLog(path_);
  // Non-blocking: opening a FIFO without a writer would otherwise hold the start for good.
  const Descriptor file(::open(path_.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
    const int code = errno;
    // No file at all is a device that has not saved yet.
    if (code != ENOENT) {
      Say(wxString::Format("State file '%s' cannot be read (%s): the configured settings stay",
                           shown, Reason(code)));
    }
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    Say(wxString::Format("State file '%s' is %s, not a file: the configured settings stay", shown,
                         KindOf(info.st_mode)));
    return false;
  }

  // Read in order, many records at a time: a seek per record cost a system call each. What a
  // short file lacks reads as empty records.
  constexpr unsigned kChunkRecords = 64;
  std::vector<char> chunk(kChunkRecords * kRecordSize);
  uint64_t total = 0;
  bool ended = false;
  int error = 0;
  std::vector<wxString> damaged;
  unsigned unlisted = 0;
  for (unsigned first = 1; first <= kRecords; first += kChunkRecords) {
    const unsigned count = std::min(kChunkRecords, kRecords - first + 1);
    const size_t read = ended || error != 0 ? 0
                                            : ReadFully(file.Get(), chunk.data(),
                                                        count * kRecordSize, &ended, &error);
    total += read;
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(read), chunk.end(), '\0');
    for (unsigned k = 0; k < count; ++k) {
      const char* record = &chunk[k * kRecordSize];
      const char* const zero = std::find(record, record + kRecordSize, '\0');
      const size_t length = std::min<size_t>(zero - record, kRecordSize - 1);
      const wxString text = wxString::FromUTF8(record, length);
      if (k * kRecordSize < read) {
        if (const char* damage = RecordDamage(record, text)) {
          if (damaged.size() < kDamagedRecordLines) {
            damaged.push_back(wxString::Format("State file '%s': the record of slot %u %s", shown,
                                               first + k, damage));
          } else {
            ++unlisted;
          }
        }
      }
      apply(first + k, text);
    }
  }

  char extra = 0;
  if (error != 0) {
    Say(wxString::Format(
        "State file '%s' cannot be read past byte %llu (%s): the records after it read as empty",
        shown, static_cast<unsigned long long>(total), Reason(error)));
  } else if (total == 0) {
    Say(wxString::Format("State file '%s' is empty: every record reads as empty", shown));
  } else if (total < kFileSize) {
    Say(
        wxString::Format("State file '%s' is %llu bytes, short of %u: the missing records read "
                         "as empty",
                         shown, static_cast<unsigned long long>(total), kFileSize));
  } else if (!ended && ::read(file.Get(), &extra, 1) == 1) {
    const auto size = std::max<unsigned long long>(static_cast<unsigned long long>(info.st_size),
                                                   kFileSize + 1ull);
    Say(
        wxString::Format("State file '%s' is %llu bytes, more than %u: what lies past the last "
                         "record is not read",
                         shown, size, kFileSize));
  }
  for (const wxString& line : damaged) Say(line);
  if (unlisted > 0) {
    Say(
        wxString::Format("State file '%s': %u more damaged records read the same way, without a "
                         "line each",
                         shown, unlisted));
  }
  return true;
}

wxString StateFile::PathFor(const wxString& stateFolder, const wxString& configFolder,
                            unsigned device) {
  return wxString::Format("%s/dev_%03u.dat", stateFolder.empty() ? configFolder : stateFolder,
                          device);
}
