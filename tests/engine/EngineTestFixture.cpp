/*
 * Builds the environment every engine test starts from, on top of the configuration fixture. SetUp
 * freezes the clock, loads the installation section by section into the model singletons and adds
 * two more sources. It then registers the recorder with the network manager and empties every
 * recorder. Route-made reports go from the router manager to each router's views, where the
 * forwarder hands them to the network manager. Each Take method returns what has built up since
 * its last call and then clears it, so a test sees only the effects of its own steps.
 */
#include "engine/EngineTestFixture.h"

#include <wx/xml/xml.h>

#include "base/Clock.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "load/NetworkLoader.h"
#include "services/ksRouter.h"
#include "support/Fixtures.h"
#include "support/TestFolder.h"

RoutingRecorder::RoutingRecorder() {
  // Each event's string, int and extra long are stored in that order as network, slot and value.
  Bind(wxEVT_NETWORK_ROUTING_CHANGED, [this](NetworkEvent& event) {
    changes.push_back({event.GetString(), event.GetInt(), event.GetExtraLong()});
  });
}

RouteMadeForwarder::RouteMadeForwarder() {
  // The lambda captures nothing and looks up the manager through Get at the moment the event
  // arrives.
  Bind(wxEVT_ROUTER_ROUTEMADE,
       [](ksRouterEvent& event) { NetworkManager::Get()->OnRouteMade(event); });
}

void EngineTestFixture::SetUp() {
  ConfigTestFixture::SetUp();
  // The clock is frozen before loading, so anything timed during the load already uses kStart.
  Clock::Set(kStart);
  Load(Installation());
  // A configuration holds one switch type: sources of others come from elsewhere.
  const Source* studio2 = SourceList::Get()->Find(5);
  // If source 5 is missing, this assertion returns from SetUp before the loop below reads its
  // levels.
  ASSERT_NE(studio2, nullptr);
  Source spare(3, "Spare", kOtherType);
  Source talk(21, "Talk", kOtherType);
  for (Source* source : {&spare, &talk}) {
    // Copying source 5's levels gives spare and talk the same router sources as source 5 under a
    // different switch type.
    for (const auto& level : studio2->GetLevels()) {
      source->AddLevel(level.first, level.second.first, level.second.second);
    }
    SourceList::Get()->Add(source->GetNumber(), *source);
  }
  manager_->AddListener(&recorder_);
  // Anything the load published, logged or requested is dropped here, so tests start from empty
  // recorders.
  TakeTallies();
  TakeLines();
  TakeRouteRequests();
}

void EngineTestFixture::TearDown() {
  ConfigTestFixture::TearDown();
  Clock::Release();
}

wxString EngineTestFixture::Installation() { return fixture::Engine(); }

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
  // This runs after every section is loaded, so each loaded router gets the forwarder as a view.
  ksRouterManager* routers = ksRouterManager::Get();
  for (auto router = routers->GetRouterBegin(); router != routers->GetRouterEnd(); ++router) {
    router->second->AddView(&forwarder_);
  }
}

void EngineTestFixture::RouteMade(const wxString& router, unsigned source, unsigned destination) {
  // Going through the router manager makes the report reach the network manager by the forwarder,
  // the same path a router's own report takes.
  ksRouterManager::Get()->RouteMade(router, source, destination);
}

EngineTestFixture::Tallies EngineTestFixture::TakeTallies() {
  // Pending events are processed first, so tallies still in the queue are included.
  ProcessEvents();
  Tallies tallies = client_.Tallies();
  // Every SendInfoTally call must be addressed to kDevice with workstation 0.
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
  // Only texts beginning with "SWITCH" are kept, but the clear below drops every request, polls
  // included.
  for (const wxString& request : routers_.requests) {
    if (request.StartsWith("SWITCH")) switches.push_back(request);
  }
  routers_.requests.clear();
  return switches;
}

std::vector<RoutingRecorder::Change> EngineTestFixture::TakeChanges() {
  ProcessEvents();
  std::vector<RoutingRecorder::Change> changes;
  // Swapping with an empty vector returns the changes and leaves the recorder empty in one step.
  changes.swap(recorder_.changes);
  return changes;
}

void EngineTestFixture::Mirror(unsigned number, SwitchState state, int offeredBy, int requestedBy,
                               int next) {
  // The first field that is refused ends Mirror, and the fields after it are not applied.
  ASSERT_TRUE(manager_->ApplyState(number, static_cast<int>(state)));
  ASSERT_TRUE(manager_->ApplyOfferedBy(number, offeredBy));
  ASSERT_TRUE(manager_->ApplyRequestedBy(number, requestedBy));
  ASSERT_TRUE(manager_->ApplyNextSource(number, next));
  // The routing-changed events caused by the mirroring are discarded, so a test sees only changes
  // that come later.
  TakeChanges();
}
