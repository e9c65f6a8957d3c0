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

namespace {

// Network 1 "North": switches 101 and 102; network 2 "South": switch 111. Workstation 21 is on
// tarvin 20; 50 is a master.
const char kConfiguration[] = R"(<varnox>
  <configuration>
    <level_types><level_type name="Audio"><router>MAIN</router></level_type></level_types>
    <switch_types>
      <switch_type name="Stereo" holdoff="2000" snatchback="10000">
        <level type="Audio" id="L"/>
      </switch_type>
    </switch_types>
    <platform_types>
      <platform_type name="Tx"><switch type="Stereo" id="A"/><switch type="Stereo" id="B"/>
      </platform_type>
    </platform_types>
  </configuration>
  <networks>
    <network id="1" name="North">
      <platform name="FM" type="Tx" position="1">
        <switch id="A" slot_base="101"><level id="L" index="1"/></switch>
        <switch id="B" slot_base="102"><level id="L" index="2"/></switch>
      </platform>
    </network>
    <network id="2" name="South">
      <platform name="FM" type="Tx" position="1">
        <switch id="A" slot_base="111"><level id="L" index="3"/></switch>
      </platform>
    </network>
  </networks>
  <sources>
    <source index="7" switch_type="Stereo" name="Seven"><level id="L" index="7"/></source>
    <source index="101" switch_type="Stereo" name="Hundred and one">
      <level id="L" index="9"/></source>
  </sources>
  <workstations>
    <master_workstations>50</master_workstations>
    <workstation id="11"><networks>1</networks>
      <platform type="Tx"><source id="A" index="7"/><source id="B" index="7"/></platform>
    </workstation>
    <workstation id="12"><networks>1-2</networks>
      <platform type="Tx"><source id="A" index="101"/></platform>
    </workstation>
    <workstation id="20"><networks>1</networks></workstation>
    <workstation id="21"><networks>1</networks><tarvin>20</tarvin></workstation>
    <workstation id="30"><networks>2</networks></workstation>
  </workstations>
  <crash_platform type="Tx"><source id="A" index="7"/></crash_platform>
</varnox>)";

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
    wxMemoryInputStream stream(kConfiguration, std::strlen(kConfiguration));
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
