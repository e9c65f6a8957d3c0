// Feeds arbitrary bytes to the hub frame decoder, as a hostile client would. A body that decodes
// must encode back to exactly the same bytes: the format has one spelling for each frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hub/HubFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > HubFrame::kMaxBody) return 0;  // refused by length before any decoding
  const char* body = reinterpret_cast<const char*>(data);
  HubFrame frame;
  if (!HubFrame::Decode(body, size, &frame)) return 0;
  std::string wire;
  if (!frame.Encode(&wire)) std::abort();
  if (wire.compare(HubFrame::kHeaderSize, std::string::npos, body, size) != 0) std::abort();
  return 0;
}
