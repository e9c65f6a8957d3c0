#include "protocol/ProtocolTestFixture.h"

#include "load/ConfigurationLoader.h"

namespace {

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
    <workstation id="11"><networks>1</networks></workstation>
    <workstation id="12"><networks>1-2</networks></workstation>
    <workstation id="20"><networks>1</networks></workstation>
    <workstation id="21"><networks>1</networks><tarvin>20</tarvin></workstation>
    <workstation id="30"><networks>2</networks></workstation>
  </workstations>
</varnox>)";

}  // namespace

void ProtocolTestFixture::SetUp() {
  ConfigTestFixture::SetUp();
  manager_->Init(kDevice, true);
  WriteConfiguration(kConfiguration);
  ConfigurationLoader(kDevice, nullptr, nullptr, nullptr).LoadConfiguration();
  TakeLines();
  client_.Clear();
}

void ProtocolTestFixture::TearDown() { ConfigTestFixture::TearDown(); }

std::vector<wxString> ProtocolTestFixture::TakeLines() {
  std::vector<wxString> lines = Lines();
  ClearLines();
  return lines;
}

std::vector<std::pair<unsigned, wxString>> ProtocolTestFixture::TakeTallies() {
  auto tallies = client_.Tallies();
  client_.Clear();
  return tallies;
}
