/*
 * Builds the crash tests' world: the time zone is pinned, the clock frozen, the crash installation
 * loaded from the fixture XML into the model singletons, and the route forwarder attached to every
 * router. Then a region monitor and a crash scheduler are created, wired to the fixture's client,
 * timers and grid. SetUp ends by draining tallies, lines and route requests so each test starts
 * with empty records. TearDown undoes this in reverse. CompleteRoutes turns recorded switch
 * requests into made routes.
 */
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
#include "support/Fixtures.h"

namespace {}  // namespace

void CrashTestFixture::SetUp() {
  // The value is copied into a string because setenv below may invalidate the pointer getenv
  // returned, and TearDown must restore it exactly.
  if (const char* zone = std::getenv("TZ")) {
    hadZone_ = true;
    savedZone_ = zone;
  }
  setenv("TZ", "Europe/London", 1);
  // Without tzset, mktime in SetLocalTime could still use the previous zone.
  tzset();
  ConfigTestFixture::SetUp();
  // The region keys below are encrypted with EncryptHashKey, so the default secret must be in
  // force before they are built.
  SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
  SetLocalTime(2024, wxDateTime::May, 1, 12, 0, 0);

  const wxXmlNode& root = Parse(fixture::Crash());
  // Each FindChild result is dereferenced without a check, so the fixture must contain every one
  // of these five elements.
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
  // The scheduler only holds pointers to these fixture-owned timers, so they must outlive crash_.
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
  // Loading and construction already produce tallies and lines; taking them here keeps them out of
  // the tests' expectations.
  TakeTallies();
  TakeLines();
  routers_.requests.clear();
}

void CrashTestFixture::TearDown() {
  for (wxTimer* timer :
       {&enableTimer_, &stepTimer_, &resendTimer_, &releaseTimer_, &responseTimer_}) {
    timer->Stop();
  }
  // crash_ holds regions_.get(), so it is destroyed first.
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
  // A value of -1 lets mktime decide on summer time: 1 May 12:00 in London is BST, giving 11:00
  // UTC, then seconds times 1000 plus the milliseconds.
  local.tm_isdst = -1;
  Clock::Set(static_cast<int64_t>(mktime(&local)) * 1000 + millisecond);
}

CrashTestFixture::Tallies CrashTestFixture::TakeTallies() {
  // Results queued as events only reach client_ once they are processed.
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
  // Swapping empties routers_.requests before RouteMade runs, so requests raised while completing
  // are kept for the next call.
  requests.swap(routers_.requests);
  // "SWITCH MAIN 5>20" gives router "MAIN", source 5 and destination 20; lines that do not match
  // are skipped and not counted.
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
