// Feeds arbitrary bytes to the hub frame decoder, as a hostile client would. A body that decodes
// must encode back to exactly the same bytes, by each of the encoders: the format has one
// spelling for each frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "hub/HubFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > HubFrame::kMaxBody) return 0;  // refused by length before any decoding
  const char* body = reinterpret_cast<const char*>(data);
  HubFrame frame;
  if (!HubFrame::Decode(body, size, &frame)) return 0;
  std::string wire;
  if (!frame.Encode(&wire)) std::abort();
  if (wire.compare(HubFrame::kHeaderSize, std::string::npos, body, size) != 0) std::abort();
  // A body that fits one frame is one frame however it is encoded: split, or as the message it
  // carries to a client.
  std::string split;
  if (!frame.EncodeSplit(&split) || split != wire) std::abort();
  if (frame.IsMessage()) {
    std::string message;
    if (!HubFrame::EncodeMessage(std::move(frame).ToMessage(), &message) || message != wire) {
      std::abort();
    }
  }
  return 0;
}
