#pragma once
// Bytes read from a connection and not yet taken, for the hub's server and its clients alike.

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes read from a connection and not yet taken. Whole frames come off the front; the rest
// waits for more, so a burst costs a read per buffer, not two per frame.
class FrameBuffer {
 public:
  enum class Next { kFrame, kMore, kBad };

  // Makes room for at least `chunk` more bytes at Space(), moving what is left to the front;
  // Filled counts what was read there.
  void Reserve(size_t chunk);
  char* Space() { return data_.data() + used_; }
  size_t SpaceSize() const { return data_.size() - used_; }
  void Filled(size_t count) { used_ += count; }
  void Clear() { used_ = taken_ = 0; }

  // The bytes still to come of a frame whose length has arrived (0 when none is pending, or its
  // length is bad): reserving them reads the rest of a large frame in one go.
  size_t Awaited() const;

  // The next whole frame's body, valid until Reserve: kMore while it has not all arrived,
  // kBad when its length is 0 or above HubFrame::kMaxBody (`length` says which).
  Next Take(const char** body, uint32_t* length);

 private:
  std::vector<char> data_;
  size_t used_ = 0;   // bytes read
  size_t taken_ = 0;  // of those, handed out as frames
};
