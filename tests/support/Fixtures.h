// The configurations the unit tests and fuzzers load, composed from shared parts so that a type
// is written once: every fixture uses one level type "Audio" and one switch type "Stereo" (2 s
// hold-off, 10 s snatchback window) and differs in its routers, levels, platforms, networks,
// sources and workstations. FixtureSchemaTest checks each whole configuration against the
// handbook's schema. Header-only: the fuzzers include it without the test support library.
#pragma once

#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

namespace fixture {

// The <configuration> section: the "Audio" level type on `routers` (each "<router>NAME</router>"),
// the "Stereo" switch type of the levels `levels` (each "<level type="Audio" id="X"/>"), and the
// platform type `platform` with the switches `switches` (each "<switch type="Stereo" id="X"/>").
inline std::string Types(const std::string& routers, const std::string& levels,
                         const std::string& platform, const std::string& switches) {
  return R"(
  <configuration>
    <level_types><level_type name="Audio">)" +
         routers + R"(</level_type></level_types>
    <switch_types>
      <switch_type name="Stereo" holdoff="2000" snatchback="10000">)" +
         levels + R"(</switch_type>
    </switch_types>
    <platform_types><platform_type name=")" +
         platform + "\">" + switches + R"(</platform_type></platform_types>
  </configuration>)";
}

// Two routers (Main and RESERVE), two levels (L and R), a "Transmitter" platform of switches
// Main and Reserve: the engine's and the crash tests' types.
inline std::string TransmitterTypes() {
  return Types("<router>Main</router><router>RESERVE</router>",
               R"(<level type="Audio" id="L"/><level type="Audio" id="R"/>)", "Transmitter",
               R"(<switch type="Stereo" id="Main"/><switch type="Stereo" id="Reserve"/>)");
}

// The engine tests: network 1 North (FM: switches 5 and 6; Web: switch 8 without levels) and
// network 2 South, read-only (switch 9); studios 1 to 3 with monitors, a source of one level,
// a sustaining and an emergency source; workstations 11 to 14 and master 50.
inline wxString Engine() {
  return "<varnox>" + TransmitterTypes() + R"(
  <networks>
    <network id="1" name="North">
      <platform name="FM" type="Transmitter" position="1">
        <switch id="Main" slot_base="5"><level id="L" index="5"/><level id="R" index="6"/></switch>
        <switch id="Reserve" slot_base="6"><level id="L" index="7"/><level id="R" index="8"/></switch>
      </platform>
      <platform name="Web" type="Transmitter" position="2">
        <switch id="Main" slot_base="8"><level id="L" index="0"/><level id="R" index="0"/></switch>
      </platform>
    </network>
    <network id="2" name="South" readonly="true">
      <platform name="FM" type="Transmitter" position="1">
        <switch id="Main" slot_base="9"><level id="L" index="9"/><level id="R" index="10"/></switch>
      </platform>
    </network>
  </networks>
  <sources>
    <source index="4" switch_type="Stereo" name="Studio 1">
      <level id="L" index="1"/><level id="R" index="2"/><monitor id="P" index="101"/>
    </source>
    <source index="5" switch_type="Stereo" name="Studio 2">
      <level id="L" index="3"/><level id="R" index="4"/><monitor id="P" index="102"/>
    </source>
    <source index="6" switch_type="Stereo" name="Studio 2 again">
      <level id="L" index="3"/><level id="R" index="4"/>
    </source>
    <source index="7" switch_type="Stereo" name="Studio 3">
      <level id="L" index="5"/><level id="R" index="6"/><exclude id="1"/>
    </source>
    <source index="8" switch_type="Stereo" name="Left only"><level id="L" index="7"/></source>
    <source index="9" switch_type="Stereo" name="Sustaining">
      <level id="L" index="9"/><level id="R" index="10"/>
    </source>
    <source index="20" switch_type="Stereo" name="Emergency">
      <level id="L" index="11"/><level id="R" index="12"/>
    </source>
  </sources>
  <workstations>
    <master_workstations>50</master_workstations>
    <workstation id="11">
      <platform type="Transmitter"><source id="Main" index="4"/><source id="Reserve" index="4"/></platform>
      <networks>1-2</networks>
    </workstation>
    <workstation id="12">
      <platform type="Transmitter"><source id="Main" index="5"/><source id="Reserve" index="5"/></platform>
      <networks>1</networks>
    </workstation>
    <workstation id="13">
      <platform type="Transmitter"><source id="Reserve" index="5"/></platform>
    </workstation>
    <workstation id="14"/>
  </workstations>
  <crash_platform type="Transmitter">
    <source id="Main" index="20"/>
  </crash_platform>
</varnox>)";
}

// The crash tests: networks 1 North (switches 5, 6 and 7), 2 South (9) and 3 West (11 and 12),
// a studio and an emergency source for each of Main and Reserve; workstation 11, masters 50-51.
inline wxString Crash() {
  return "<varnox>" + TransmitterTypes() + R"(
  <networks>
    <network id="1" name="North">
      <platform name="FM" type="Transmitter" position="1">
        <switch id="Main" slot_base="5"><level id="L" index="1"/><level id="R" index="2"/></switch>
        <switch id="Reserve" slot_base="6"><level id="L" index="3"/><level id="R" index="4"/></switch>
      </platform>
      <platform name="Web" type="Transmitter" position="2">
        <switch id="Main" slot_base="7"><level id="L" index="5"/><level id="R" index="6"/></switch>
      </platform>
    </network>
    <network id="2" name="South">
      <platform name="FM" type="Transmitter" position="1">
        <switch id="Main" slot_base="9"><level id="L" index="9"/><level id="R" index="10"/></switch>
      </platform>
    </network>
    <network id="3" name="West">
      <platform name="FM" type="Transmitter" position="1">
        <switch id="Main" slot_base="11"><level id="L" index="11"/><level id="R" index="12"/></switch>
        <switch id="Reserve" slot_base="12"><level id="L" index="13"/><level id="R" index="14"/></switch>
      </platform>
    </network>
  </networks>
  <sources>
    <source index="1" switch_type="Stereo" name="Studio"><level id="L" index="1"/><level id="R" index="2"/></source>
    <source index="20" switch_type="Stereo" name="Emergency"><level id="L" index="7"/><level id="R" index="8"/></source>
    <source index="21" switch_type="Stereo" name="Emergency Reserve"><level id="L" index="9"/><level id="R" index="10"/></source>
  </sources>
  <workstations>
    <master_workstations>50-51</master_workstations>
    <workstation id="11"><networks>1-3</networks></workstation>
  </workstations>
  <crash_platform type="Transmitter">
    <source id="Main" index="20"/><source id="Reserve" index="21"/>
  </crash_platform>
</varnox>)";
}

// The command tests and the command fuzzer: network 1 North (switches 101 and 102), network 2
// South (111), one level on router MAIN, sources 7 and 101; workstations 11, 12, 20, 30 and 21
// (on tarvin 20), master 50. `withSources` also gives 11 and 12 sources on the platform and
// the device a crash platform (the fuzzer's commands reach further with them).
inline wxString Commands(bool withSources = false) {
  const std::string eleven = withSources
                                 ? R"(<workstation id="11"><networks>1</networks>
      <platform type="Tx"><source id="A" index="7"/><source id="B" index="7"/></platform>
    </workstation>)"
                                 : R"(<workstation id="11"><networks>1</networks></workstation>)";
  const std::string twelve = withSources
                                 ? R"(<workstation id="12"><networks>1-2</networks>
      <platform type="Tx"><source id="A" index="101"/></platform>
    </workstation>)"
                                 : R"(<workstation id="12"><networks>1-2</networks></workstation>)";
  const std::string crash =
      withSources ? R"(<crash_platform type="Tx"><source id="A" index="7"/></crash_platform>)" : "";
  return "<varnox>" +
         Types("<router>MAIN</router>", R"(<level type="Audio" id="L"/>)", "Tx",
               R"(<switch type="Stereo" id="A"/><switch type="Stereo" id="B"/>)") +
         R"(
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
    )" + eleven +
         "\n    " + twelve + R"(
    <workstation id="20"><networks>1</networks></workstation>
    <workstation id="21"><networks>1</networks><tarvin>20</tarvin></workstation>
    <workstation id="30"><networks>2</networks></workstation>
  </workstations>
  )" + crash +
         "\n</varnox>";
}

// Every fixture by name, for the schema check.
inline std::vector<std::pair<std::string, wxString>> All() {
  return {{"engine", Engine()},
          {"crash", Crash()},
          {"commands", Commands()},
          {"commands with sources", Commands(true)}};
}

}  // namespace fixture
