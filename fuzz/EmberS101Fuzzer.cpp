// Feeds arbitrary bytes, in chunks of arbitrary sizes, to the S101 deframer and the packet
// assembler, as a hostile provider's stream would arrive. Every frame accepted must frame again
// to the same payload.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emberplus/S101.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size the stream arrives in.
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  ember::S101Deframer deframer;
  ember::EmberAssembler assembler;
  std::vector<ember::S101Deframer::Frame> frames;
  for (size_t offset = 0; offset < size; offset += chunk) {
    deframer.Feed(data + offset, std::min(chunk, size - offset), &frames);
  }
  for (const auto& frame : frames) {
    if (!frame.ok) {
      if (frame.error.empty()) std::abort();
      continue;
    }
    if (frame.payload.size() > ember::kMaxS101FrameBytes) std::abort();
    const std::string wire = ember::EncodeS101Frame(frame.payload);
    ember::S101Deframer again;
    std::vector<ember::S101Deframer::Frame> back;
    again.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &back);
    if (back.size() != 1 || !back[0].ok || back[0].payload != frame.payload) std::abort();

    ember::S101Packet packet;
    std::string error, message;
    if (!ember::ParseS101Payload(frame.payload, &packet, &error)) {
      if (error.empty()) std::abort();
      continue;
    }
    if (assembler.Add(packet, &message, &error) && message.size() > ember::kMaxEmberMessageBytes) {
      std::abort();
    }
  }
  return 0;
}
