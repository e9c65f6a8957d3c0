// Feeds arbitrary bytes to the configuration loader as the device's file, as a damaged or
// hostile configuration share would: whatever the file holds, loading it must not crash, hang
// or log a control character, and the model it leaves must show in the tree and in every slot.
// Seeds: fuzz/corpus/configuration (the example configuration); dictionary:
// fuzz/configuration.dict.
#include <wx/mstream.h>

#include <cstdint>

#include "FuzzModel.h"
#include "load/ConfigurationTree.h"
#include "slots/SlotMap.h"

namespace {

// Larger files only take longer to read; nothing past this size reaches new code.
constexpr size_t kMaxInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static LogBook* log = new LogBook(nullptr, "/nonexistent", "varnox-fuzz", fuzz::kDevice);
  wxMemoryInputStream stream(data, size);
  wxXmlDocument document;
  if (!document.Load(stream) || !document.GetRoot()) return 0;
  fuzz::LoadModel(*document.GetRoot(), log);

  ConfigurationTree tree;
  tree.PopulateTree();
  tree.Dump();
  NetworkManager* manager = NetworkManager::Get();
  for (unsigned slot = 1; slot <= LastSlot; ++slot) manager->GetSlotValue(slot);
  fuzz::CheckLines(log);
  return 0;
}
