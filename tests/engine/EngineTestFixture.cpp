#include "engine/EngineTestFixture.h"

#include <wx/xml/xml.h>

#include "base/Clock.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "load/NetworkLoader.h"
#include "services/ksRouter.h"
#include "support/TestFolder.h"

RoutingRecorder::RoutingRecorder() {
  Bind(wxEVT_NETWORK_ROUTING_CHANGED, [this](NetworkEvent& event) {
    changes.push_back({event.GetString(), event.GetInt(), event.GetExtraLong()});
  });
}

RouteMadeForwarder::RouteMadeForwarder() {
  Bind(wxEVT_ROUTER_ROUTEMADE,
       [](ksRouterEvent& event) { NetworkManager::Get()->OnRouteMade(event); });
}

void EngineTestFixture::SetUp() {
  ConfigTestFixture::SetUp();
  Clock::Set(kStart);
  Load(Installation());
  // A configuration holds one switch type: sources of others come from elsewhere.
  const Source* studio2 = SourceList::Get()->Find(5);
  ASSERT_NE(studio2, nullptr);
  Source spare(3, "Spare", kOtherType);
  Source talk(21, "Talk", kOtherType);
  for (Source* source : {&spare, &talk}) {
    for (const auto& level : studio2->GetLevels()) {
      source->AddLevel(level.first, level.second.first, level.second.second);
    }
    SourceList::Get()->Add(source->GetNumber(), *source);
  }
  manager_->AddListener(&recorder_);
  TakeTallies();
  TakeLines();
  TakeRouteRequests();
}

void EngineTestFixture::TearDown() {
  ConfigTestFixture::TearDown();
  Clock::Release();
}

wxString EngineTestFixture::Installation() {
  return R"(<varnox>
  <configuration>
    <level_types>
      <level_type name="Audio"><router>Main</router><router>RESERVE</router></level_type>
    </level_types>
    <switch_types>
      <switch_type name="Stereo" holdoff="2000" snatchback="10000">
        <level type="Audio" id="L"/><level type="Audio" id="R"/>
      </switch_type>
    </switch_types>
    <platform_types>
      <platform_type name="Transmitter">
        <switch type="Stereo" id="Main"/><switch type="Stereo" id="Reserve"/>
      </platform_type>
    </platform_types>
  </configuration>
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

void EngineTestFixture::Load(const wxString& text) {
  const wxXmlNode& root = Parse(text);
  // In the loader's order: each section refers to those before it.
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "configuration")) {
    TypeRegistry::Get()->Load(*node);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "networks")) {
    NetworkLoader::LoadNetworks(*node, manager_);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "sources")) {
    SourceList::Get()->LoadSources(*node, kDevice, log_.get());
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "workstations")) {
    WorkstationList::Get()->Load(*node);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "crash_platform")) {
    NetworkLoader::LoadCrashPlatform(*node, manager_);
  }
  ksRouterManager* routers = ksRouterManager::Get();
  for (auto router = routers->GetRouterBegin(); router != routers->GetRouterEnd(); ++router) {
    router->second->AddView(&forwarder_);
  }
}

void EngineTestFixture::RouteMade(const wxString& router, unsigned source, unsigned destination) {
  ksRouterManager::Get()->RouteMade(router, source, destination);
}

EngineTestFixture::Tallies EngineTestFixture::TakeTallies() {
  ProcessEvents();
  Tallies tallies = client_.Tallies();
  for (const auto& call : client_.CallsNamed("SendInfoTally")) {
    EXPECT_EQ(call.device, kDevice);
    EXPECT_EQ(call.workstation, 0u);
  }
  client_.Clear();
  return tallies;
}

std::vector<wxString> EngineTestFixture::TakeLines() {
  std::vector<wxString> lines = Lines();
  ClearLines();
  return lines;
}

std::vector<wxString> EngineTestFixture::TakeRouteRequests() {
  std::vector<wxString> switches;
  for (const wxString& request : routers_.requests) {
    if (request.StartsWith("SWITCH")) switches.push_back(request);
  }
  routers_.requests.clear();
  return switches;
}

std::vector<RoutingRecorder::Change> EngineTestFixture::TakeChanges() {
  ProcessEvents();
  std::vector<RoutingRecorder::Change> changes;
  changes.swap(recorder_.changes);
  return changes;
}

void EngineTestFixture::Mirror(unsigned number, SwitchState state, int offeredBy, int requestedBy,
                               int next) {
  ASSERT_TRUE(manager_->ApplyState(number, static_cast<int>(state)));
  ASSERT_TRUE(manager_->ApplyOfferedBy(number, offeredBy));
  ASSERT_TRUE(manager_->ApplyRequestedBy(number, requestedBy));
  ASSERT_TRUE(manager_->ApplyNextSource(number, next));
  TakeChanges();
}
