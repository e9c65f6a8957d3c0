// The largest installation the driver serves, for the benchmarks that need one: 199 switches (two
// levels each, on routers MAIN and RESERVE), 2 000 sources, 998 workstations, nine regions.
// Switch k sits on destinations 2k-1 and 2k; source s on router sources 2s-1 and 2s.
#pragma once

#include <wx/string.h>

#include <algorithm>

#include "crypto/HashKeyCipher.h"
#include "services/Installation.h"

namespace full_scale {

constexpr unsigned kDevice = 12;
constexpr unsigned kSwitches = 199;
constexpr unsigned kSources = 2000;
constexpr unsigned kWorkstations = 998;
constexpr unsigned kMaster = 50;
constexpr unsigned kPlatformSize = 10;

// The device's configuration file, the switches spread over `networks` networks of platforms of
// ten; every workstation but the master may control every network.
inline wxString Configuration(unsigned networks) {
  wxString text = R"(<varnox><configuration>
    <level_types><level_type name="Audio"><router>MAIN</router><router>RESERVE</router></level_type></level_types>
    <switch_types><switch_type name="Stereo" holdoff="2000" snatchback="10000">
      <level type="Audio" id="L"/><level type="Audio" id="R"/></switch_type></switch_types>
    <platform_types><platform_type name="Transmitter">)";
  for (unsigned id = 1; id <= kPlatformSize; ++id) {
    text += wxString::Format("<switch type=\"Stereo\" id=\"S%u\"/>", id);
  }
  text += "</platform_type></platform_types></configuration><networks>";
  const unsigned perNetwork = (kSwitches + networks - 1) / networks;
  unsigned number = 1;
  for (unsigned network = 1; network <= networks && number <= kSwitches; ++network) {
    text += wxString::Format("<network id=\"%u\" name=\"Network %u\">", network, network);
    const unsigned last = std::min(kSwitches, number + perNetwork - 1);
    for (unsigned position = 1; number <= last; ++position) {
      text += wxString::Format("<platform name=\"P%u\" type=\"Transmitter\" position=\"%u\">",
                               position, position);
      for (unsigned id = 1; id <= kPlatformSize && number <= last; ++id, ++number) {
        text += wxString::Format(
            "<switch id=\"S%u\" slot_base=\"%u\"><level id=\"L\" index=\"%u\"/>"
            "<level id=\"R\" index=\"%u\"/></switch>",
            id, number, 2 * number - 1, 2 * number);
      }
      text += "</platform>";
    }
    text += "</network>";
  }
  text += "</networks><sources>";
  for (unsigned source = 1; source <= kSources; ++source) {
    text += wxString::Format(
        "<source index=\"%u\" switch_type=\"Stereo\" name=\"Source %u\"><level id=\"L\" "
        "index=\"%u\"/><level id=\"R\" index=\"%u\"/></source>",
        source, source, 2 * source - 1, 2 * source);
  }
  text += wxString::Format("</sources><workstations><master_workstations>%u</master_workstations>",
                           kMaster);
  for (unsigned workstation = 1; workstation <= kWorkstations; ++workstation) {
    if (workstation == kMaster) continue;
    text += wxString::Format("<workstation id=\"%u\"><networks>1-%u</networks></workstation>",
                             workstation, networks);
  }
  text += "</workstations><crash_platform type=\"Transmitter\">";
  for (unsigned id = 1; id <= kPlatformSize; ++id) {
    text += wxString::Format("<source id=\"S%u\" index=\"%u\"/>", id, kSources - id);
  }
  text += "</crash_platform><regions_crash>";
  for (unsigned slot = 4001; slot <= 4009; ++slot) {
    text += wxString::Format("<site slot=\"%u\" name=\"Region %u\" key=\"%s\"/>", slot, slot,
                             EncryptHashKey(wxString::Format("key %u", slot)));
  }
  return text + "</regions_crash></varnox>";
}

// What the site's closed libraries know of it: both routers, sized for the configuration, and
// the workstations' names.
inline Installation Site() {
  Installation installation;
  for (const char* name : {"MAIN", "RESERVE"}) {
    RouterDefinition& router = installation.routers[name];
    router.name = name;
    router.sources = 2 * kSources;
    router.destinations = 2 * kSwitches;
  }
  for (unsigned workstation = 1; workstation <= kWorkstations; ++workstation) {
    installation.workstations[workstation] = wxString::Format("WS %u", workstation);
  }
  return installation;
}

// installation.xml for Site(), with a short name for every package and each destination
// routed from the source of its number.
inline wxString InstallationFile() {
  wxString text = "<installation>";
  for (const char* router : {"MAIN", "RESERVE"}) {
    text += wxString::Format("<router name=\"%s\" sources=\"%u\" destinations=\"%u\">", router,
                             2 * kSources, 2 * kSwitches);
    for (unsigned source = 1; source <= 2 * kSources; ++source) {
      text += wxString::Format("<source index=\"%u\" short=\"SRC%u\"/>", source, source);
    }
    for (unsigned destination = 1; destination <= 2 * kSwitches; ++destination) {
      text += wxString::Format("<destination index=\"%u\" short=\"DST%u\" source=\"%u\"/>",
                               destination, destination, destination);
    }
    text += "</router>";
  }
  for (unsigned workstation = 1; workstation <= kWorkstations; ++workstation) {
    text +=
        wxString::Format("<workstation number=\"%u\" name=\"WS %u\"/>", workstation, workstation);
  }
  return text + "</installation>";
}

}  // namespace full_scale
