// The read buffer both ends of a hub connection take frames from: whole frames come off the
// front however the bytes were cut, a bad length is named, and a fresh buffer has nothing.
#include "hub/FrameBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hub/HubFrame.h"

namespace {

// Prefixes a four-byte big-endian length, so Frame("abc") is 0, 0, 0, 3 followed by abc. Passing
// the length separately lets a header claim a size the body does not have.
std::string Frame(const std::string& body, uint32_t length) {
  std::string bytes = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  return bytes + body;
}
std::string Frame(const std::string& body) {
  return Frame(body, static_cast<uint32_t>(body.size()));
}

void Feed(FrameBuffer* buffer, const std::string& bytes) {
  // Reserves before writing, and the assertion checks that Space can hold the whole chunk. An
  // empty chunk skips memcpy and calls only Filled(0).
  buffer->Reserve(bytes.size());
  ASSERT_GE(buffer->SpaceSize(), bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->Space(), bytes.data(), bytes.size());
  buffer->Filled(bytes.size());
}

// What Take gives after each chunk, until it asks for more: a body, "more", or "bad N".
std::vector<std::string> TakeAll(FrameBuffer* buffer) {
  std::vector<std::string> seen;
  while (true) {
    const char* body = nullptr;
    uint32_t length = 0;
    // Each call yields one body, kMore when no whole frame waits, or kBad with the length it
    // refused.
    const FrameBuffer::Next next = buffer->Take(&body, &length);
    if (next == FrameBuffer::Next::kMore) {
      seen.push_back("more");
      return seen;
    }
    if (next == FrameBuffer::Next::kBad) {
      seen.push_back("bad " + std::to_string(length));
      return seen;
    }
    // The body is copied into the result as soon as it is taken.
    seen.push_back(std::string(body, length));
  }
}

TEST(FrameBufferTest, TakesWholeFramesHoweverTheBytesAreCut) {
  // Frame("first") is 9 bytes, so a cut at 12 falls after the first frame, which can be taken from
  // the first chunk alone.
  const std::string two = Frame("first") + Frame("second");
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> seen;  // after each chunk
  } cases[] = {
      {"a fresh buffer", {}, {}},
      {"nothing read", {""}, {{"more"}}},
      {"one frame", {Frame("abc")}, {{"abc", "more"}}},
      {"two frames at once", {two}, {{"first", "second", "more"}}},
      {"a header cut in two",
       {two.substr(0, 2), two.substr(2)},
       {{"more"}, {"first", "second", "more"}}},
      {"the second frame cut in its body",
       {two.substr(0, 12), two.substr(12)},
       {{"first", "more"}, {"second", "more"}}},
      {"byte by byte, then more",
       {Frame("x").substr(0, 1), Frame("x").substr(1, 3), Frame("x").substr(4), Frame("yz")},
       {{"more"}, {"more"}, {"x", "more"}, {"yz", "more"}}},
      {"a length of 0", {Frame("", 0)}, {{"bad 0"}}},
      {"a length past the limit",
       {Frame("", HubFrame::kMaxBody + 1)},
       {{"bad " + std::to_string(HubFrame::kMaxBody + 1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer buffer;
    // A fresh buffer asks for more and, before any Reserve, has no space.
    if (c.chunks.empty()) {
      EXPECT_EQ(std::vector<std::string>{"more"}, TakeAll(&buffer));
      EXPECT_EQ(0u, buffer.SpaceSize());
      continue;
    }
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      Feed(&buffer, c.chunks[i]);
      EXPECT_EQ(c.seen[i], TakeAll(&buffer)) << "after chunk " << i;
    }
  }
}

TEST(FrameBufferTest, AwaitedIsWhatIsMissingOfAFrameBegun) {
  // Worked cases: 16004 bytes are the 4-byte header plus 16000 of the 40000 body bytes, leaving
  // 24000. A 7-byte abc frame is taken whole, and the next 10 bytes leave 40000 minus 6 body
  // bytes, 39994. Half a header or a bad length leaves nothing awaited.
  const std::string big = Frame(std::string(40000, 'b'));
  const struct {
    const char* name;
    std::string read;
    size_t awaited;
  } cases[] = {
      {"nothing", "", 0},
      {"half a header", big.substr(0, 2), 0},
      {"a header", big.substr(0, 4), 40000},
      {"part of the body", big.substr(0, 16004), 24000},
      {"a whole frame and part of the next", Frame("abc") + big.substr(0, 10), 39994},
      {"a bad length", Frame("", HubFrame::kMaxBody + 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer buffer;
    Feed(&buffer, c.read);
    TakeAll(&buffer);
    EXPECT_EQ(c.awaited, buffer.Awaited());
  }
}

TEST(FrameBufferTest, ClearForgetsWhatWaited) {
  FrameBuffer buffer;
  // Six bytes: the header and two bytes of the body. Clear drops them, so the next frame is read
  // from its own header.
  Feed(&buffer, Frame("gone").substr(0, 6));
  buffer.Clear();
  Feed(&buffer, Frame("kept"));
  EXPECT_EQ((std::vector<std::string>{"kept", "more"}), TakeAll(&buffer));
}

}  // namespace
