/*
 * Holds a connection's unread bytes in one vector and hands out whole frames in place.
 */
#include "hub/FrameBuffer.h"

#include <cstring>

#include "hub/HubFrame.h"

void FrameBuffer::Reserve(size_t chunk) {
  // Compaction moves the bytes Take pointed into: with used 100 and taken 60, 40 bytes move to the
  // front and used becomes 40.
  if (taken_ > 0) {
    std::memmove(data_.data(), data_.data() + taken_, used_ - taken_);
    used_ -= taken_;
    taken_ = 0;
  }
  if (data_.size() - used_ < chunk) data_.resize(used_ + chunk);
}

size_t FrameBuffer::Awaited() const {
  const size_t held = used_ - taken_;
  if (held < HubFrame::kHeaderSize) return 0;
  const uint32_t length =
      HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(data_.data() + taken_));
  // A bad length reports nothing awaited; Take then reports it as kBad.
  if (length > HubFrame::kMaxBody) return 0;
  const size_t whole = HubFrame::kHeaderSize + length;
  // A 1000-byte body with 200 of it held awaits 800.
  return whole > held ? whole - held : 0;
}

FrameBuffer::Next FrameBuffer::Take(const char** body, uint32_t* length) {
  if (used_ - taken_ < HubFrame::kHeaderSize) return Next::kMore;
  *length = HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(data_.data() + taken_));
  if (*length == 0 || *length > HubFrame::kMaxBody) return Next::kBad;
  if (used_ - taken_ - HubFrame::kHeaderSize < *length) return Next::kMore;
  *body = data_.data() + taken_ + HubFrame::kHeaderSize;
  taken_ += HubFrame::kHeaderSize + *length;
  return Next::kFrame;
}
