#include "crash/CrashTestFixture.h"

#include <wx/app.h>
#include <wx/regex.h>

#include <cstdlib>
#include <ctime>

#include "base/Clock.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "crypto/HashKeyCipher.h"
#include "engine/NetworkManager.h"
#include "load/NetworkLoader.h"
#include "services/ksRouter.h"

namespace {

const char* const kInstallation = R"(<varnox>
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

}  // namespace

void CrashTestFixture::SetUp() {
  if (const char* zone = std::getenv("TZ")) {
    hadZone_ = true;
    savedZone_ = zone;
  }
  setenv("TZ", "Europe/London", 1);
  tzset();
  ConfigTestFixture::SetUp();
  SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
  SetLocalTime(2024, wxDateTime::May, 1, 12, 0, 0);

  const wxXmlNode& root = Parse(kInstallation);
  TypeRegistry::Get()->Load(*ConfigXml::FindChild(root, "configuration"));
  NetworkLoader::LoadNetworks(*ConfigXml::FindChild(root, "networks"), NetworkManager::Get());
  SourceList::Get()->LoadSources(*ConfigXml::FindChild(root, "sources"), kDevice, log_.get());
  WorkstationList::Get()->Load(*ConfigXml::FindChild(root, "workstations"));
  NetworkLoader::LoadCrashPlatform(*ConfigXml::FindChild(root, "crash_platform"),
                                   NetworkManager::Get());
  ksRouterManager* routers = ksRouterManager::Get();
  for (auto router = routers->GetRouterBegin(); router != routers->GetRouterEnd(); ++router) {
    router->second->AddView(&forwarder_);
  }

  regions_ = std::make_unique<RegionMonitor>(kDevice, &client_, &responseTimer_);
  regions_->LoadRegions(Parse("<regions_crash><site slot=\"4001\" name=\"North\" key=\"" +
                              EncryptHashKey("north-key") +
                              "\"/><site slot=\"4002\" name=\"South\" key=\"" +
                              EncryptHashKey("south-key") + "\"/></regions_crash>"));
  CrashScheduler::Timers timers;
  timers.enable = &enableTimer_;
  timers.step = &stepTimer_;
  timers.recallResend = &resendTimer_;
  timers.release = &releaseTimer_;
  crash_ = std::make_unique<CrashScheduler>(
      kDevice, &client_, log_.get(), regions_.get(),
      [this](unsigned slot, int column, const wxString& text) {
        grid_.SetCell(slot, column, text);
      },
      timers, [this] { return regionsTimeout_; });
  TakeTallies();
  TakeLines();
  routers_.requests.clear();
}

void CrashTestFixture::TearDown() {
  for (wxTimer* timer :
       {&enableTimer_, &stepTimer_, &resendTimer_, &releaseTimer_, &responseTimer_}) {
    timer->Stop();
  }
  crash_.reset();
  regions_.reset();
  ConfigTestFixture::TearDown();
  Clock::Release();
  if (hadZone_) {
    setenv("TZ", savedZone_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void CrashTestFixture::SetLocalTime(int year, wxDateTime::Month month, int day, int hour,
                                    int minute, int second, int millisecond) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  Clock::Set(static_cast<int64_t>(mktime(&local)) * 1000 + millisecond);
}

CrashTestFixture::Tallies CrashTestFixture::TakeTallies() {
  wxTheApp->ProcessPendingEvents();
  Tallies tallies = client_.Tallies();
  client_.Clear();
  return tallies;
}

std::vector<wxString> CrashTestFixture::TakeLines() {
  std::vector<wxString> lines = Lines();
  ClearLines();
  return lines;
}

int CrashTestFixture::CompleteRoutes() {
  std::vector<wxString> requests;
  requests.swap(routers_.requests);
  wxRegEx route("^SWITCH ([A-Z]+) ([0-9]+)>([0-9]+)$");
  int made = 0;
  for (const wxString& request : requests) {
    if (!route.Matches(request)) continue;
    unsigned long source = 0, destination = 0;
    route.GetMatch(request, 2).ToULong(&source);
    route.GetMatch(request, 3).ToULong(&destination);
    ksRouterManager::Get()->RouteMade(route.GetMatch(request, 1), source, destination);
    ++made;
  }
  return made;
}
