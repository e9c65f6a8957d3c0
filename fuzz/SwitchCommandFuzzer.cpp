// Feeds arbitrary bytes to the switch command parser as a run of commands from studio panels
// and master workstations: no text may crash it, hang it or log a control character. Each
// input starts from the same small installation, so a finding replays from its input alone.
//
// Input: commands separated by a 0xFF byte; the first byte of each picks the sender, the rest
// is the command text (UTF-8 when it is valid, otherwise one character per byte, so any code
// point up to 0xFE, NUL and line feeds included, reaches the parser).
#include <wx/mstream.h>

#include <cstdint>
#include <cstring>

#include "FuzzModel.h"
#include "protocol/SwitchCommandParser.h"
#include "support/Fixtures.h"

namespace {

// The configuration is fixture::Commands(true): network 1 "North": switches 101 and 102;
// network 2 "South": switch 111. Workstation 21 is on tarvin 20; 50 is a master.
constexpr unsigned kSenders[] = {11, 12, 20, 21, 30, 50, 0, 99, 4294967295u};
constexpr uint8_t kSeparator = 0xFF;
// A longer command only repeats what a shorter one does.
constexpr size_t kMaxInput = 4096;

wxString Text(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  wxString text = wxString::FromUTF8(bytes, size);
  if (text.empty() && size != 0) text = wxString(bytes, wxConvISO8859_1, size);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static LogBook* log = new LogBook(nullptr, "/nonexistent", "varnox-fuzz", fuzz::kDevice);
  static wxXmlDocument* configuration = [] {
    auto* document = new wxXmlDocument;
    const std::string text = fixture::Commands(true).utf8_string();
    wxMemoryInputStream stream(text.data(), text.size());
    if (!document->Load(stream) || !document->GetRoot()) std::abort();
    return document;
  }();
  fuzz::LoadModel(*configuration->GetRoot(), log);
  fuzz::CheckLines(log);

  SwitchCommandParser parser(log);
  const uint8_t* end = data + size;
  for (const uint8_t* at = data; at < end;) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(at, kSeparator, end - at));
    if (!stop) stop = end;
    if (stop > at) {
      const unsigned sender = kSenders[*at % (sizeof(kSenders) / sizeof(kSenders[0]))];
      parser.OnSwitchCommand(Text(at + 1, stop - at - 1), sender);
    }
    at = stop + 1;
  }
  fuzz::CheckLines(log);
  return 0;
}
