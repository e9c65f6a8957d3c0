// Feeds arbitrary bytes to the BER/Glow decoder as a hostile provider would, and what decodes to
// a consumer walking to a matrix. Nothing may crash, hang or read out of bounds; a refused
// message must say why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emberplus/EmberSession.h"
#include "emberplus/Glow.h"

namespace {

class Quiet : public ember::EmberSessionListener {
 public:
  void MatrixFound(const ember::GlowPath&, const std::string&, int64_t, uint32_t targets,
                   uint32_t sources) override {
    if (targets > ember::kMaxMatrixSignals || sources > ember::kMaxMatrixSignals) std::abort();
  }
  void Label(bool, uint32_t, const std::string& text) override {
    if (text.size() > ember::kMaxLabelBytes) std::abort();
  }
  void Connection(uint32_t target, const std::vector<uint32_t>&) override {
    if (target >= ember::kMaxMatrixSignals) std::abort();
  }
  void Note(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ber(reinterpret_cast<const char*>(data), size);
  std::vector<ember::GlowElement> elements;
  std::string error;
  if (!ember::DecodeGlow(ber, &elements, &error)) {
    if (error.empty() || !elements.empty()) std::abort();
    return 0;
  }
  // The same message answers every step of a walk, by numbers and by identifiers.
  for (const char* path : {"0.0.0", "0/router/main"}) {
    std::vector<ember::EmberSession::Step> steps;
    ember::EmberSession::ParsePath(path, &steps);
    Quiet listener;
    ember::EmberSession session(steps, &listener, [](const std::string&) {});
    session.Start();
    for (int step = 0; step < 5; ++step) {
      if (!session.Handle(elements, &error)) break;
    }
    session.Connect(0, 0, &error);
  }
  return 0;
}
