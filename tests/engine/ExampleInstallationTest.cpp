// The engine on the example installation, with the hub in the process as the driver runs by
// default: the simulated routers answer the switches' polls and route requests.
#include <gtest/gtest.h>
#include <wx/ffile.h>

#include <memory>

#include "base/Clock.h"
#include "base/ksLog.h"
#include "client/HubClient.h"
#include "config/ConfigTestFixture.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/EngineTestFixture.h"
#include "hub/HubCore.h"
#include "load/ConfigurationLoader.h"
#include "log/LogBook.h"
#include "support/TestFolder.h"

namespace {

constexpr unsigned kDevice = 12;

wxString ExampleFile(const wxString& name) {
  wxFFile file(wxString(VARNOX_SOURCE_DIR) + "/examples/config/" + name, "rb");
  wxString text;
  file.ReadAll(&text, wxConvUTF8);
  return text;
}

class ExampleInstallationTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("installation.xml", ExampleFile("installation.xml"));
    folder_.Write("varnox_012.xml", ExampleFile("varnox_012.xml"));
    Clock::Set(1700000000000);
    ResetModel();

    ClientSettings settings;
    settings.configPath = folder_.Path();
    settings.logPath = folder_.File("log");
    wxString error;
    client_ = CreateClient(settings, &error);
    ASSERT_TRUE(client_) << error;
    ASSERT_NE(client_->GetEmbeddedHub(), nullptr);
    client_->Connect(true, nullptr, 0, false);
    ASSERT_EQ(client_->RegisterDevice(&driver_, kDevice, true), kRegisterOk);
    SetClient(client_.get());

    log_ = std::make_unique<LogBook>(nullptr, folder_.Path(), "varnox", kDevice);
    log_->SetMaxLines(1000000);  // every line a test makes
    sink_ = std::make_unique<LogEventSink>(log_.get());
    ksLog::Get()->SetTarget(sink_.get());

    manager_->Init(kDevice, true);
    ConfigurationLoader loader(kDevice, log_.get(), &forwarder_, nullptr);
    ASSERT_TRUE(loader.LoadConfiguration());
    ProcessEvents();  // the routers answer the switches' polls
    log_->Clear();
  }

  void TearDown() override {
    ProcessEvents();
    ksLog::Get()->SetTarget(nullptr);
    ResetModel();
    ksRouterManager::Get()->SetBackend(nullptr);
    ksRouterManager::Get()->Reset();
    SetClient(nullptr);
    client_.reset();
    Clock::Release();
  }

  static void ResetModel() {
    NetworkManager::ResetForTests();
    TypeRegistry::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
  }

  // What the hub holds for the device's slot: what every panel reads.
  wxString Published(unsigned slot) { return client_->GetEmbeddedHub()->Read(kDevice, slot); }
  int Current(unsigned number) { return manager_->FindSwitch(number)->GetCurrentSource(); }
  std::vector<wxString> TakeLines() {
    ProcessEvents();
    std::vector<wxString> lines;
    for (const wxString& line : log_->GetLines()) lines.push_back(line.Mid(22));
    log_->Clear();
    return lines;
  }

  TestFolder folder_;
  std::unique_ptr<HubClient> client_;
  wxEvtHandler driver_;
  RouteMadeForwarder forwarder_;
  std::unique_ptr<LogBook> log_;
  std::unique_ptr<LogEventSink> sink_;
  NetworkManager* manager_ = NetworkManager::Get();
};

TEST_F(ExampleInstallationTest, PolledRoutingGivesEverySwitchItsSource) {
  // Northern feeds are powered up on studio 1, southern ones on studio 3; the stream is virtual.
  const std::pair<unsigned, int> expected[] = {{11, 1}, {12, 1}, {13, 1}, {14, 1},
                                               {21, 3}, {22, 3}, {23, 0}};
  for (const auto& [number, source] : expected) {
    EXPECT_EQ(Current(number), source) << number;
    if (number != 23) {
      EXPECT_EQ(Published(number * 10), wxString::Format("%d", source));
    }
  }
}

TEST_F(ExampleInstallationTest, HandoverRoutesTheSimulatedRoutersAndTheSourceFollows) {
  // Studio 1 (workstation 11) is on air on switch 11 and hands it to studio 2.
  manager_->Offer(11, 11, false);
  manager_->Request(11, 12);
  manager_->Release(11, 11);
  manager_->Accept(11, 12);
  EXPECT_EQ(Current(11), 1) << "until the routers report";
  ProcessEvents();
  EXPECT_EQ(Current(11), 2);
  EXPECT_EQ(Published(110), "2");
  EXPECT_EQ(Published(111), "1");
  EXPECT_EQ(Published(112), "5");
  EXPECT_EQ(Published(113), "11");
  EXPECT_EQ(Published(114), "12");
  EXPECT_EQ(Published(4), "CHECK:11:101,102");
  EXPECT_EQ(TakeLines(), (std::vector<wxString>{"QTR:  Switch 011 OFFERED by workstation 011",
                                                "QTR:  Switch 011 REQUESTED by workstation 012",
                                                "QTR:  Switch 011 RELEASED by workstation 011",
                                                "QTR:  Switch 011 ACCEPTED by workstation 012"}));
  // The other switches stay where they were.
  EXPECT_EQ(Current(12), 1);

  Clock::Advance(10000);
  manager_->CheckHoldoffs();
  EXPECT_TRUE(manager_->CheckSnatchbackTimeouts());
  EXPECT_EQ(Published(112), "0");
  EXPECT_EQ(Published(4), "STOP:11:");
  EXPECT_EQ(Current(11), 2);
}

TEST_F(ExampleInstallationTest, SourceThatOnlyOneRouterCarriesEndsUndetermined) {
  // The outside broadcast (source 7) reaches MAIN only; RESERVE refuses its inputs.
  manager_->Offer(12, 50, true);
  manager_->Connect(12, 7, 50);
  manager_->Release(12, 50);
  manager_->Accept(12, 50);
  ProcessEvents();
  EXPECT_EQ(Current(12), -1);
  EXPECT_EQ(Published(120), "1");
  Clock::Advance(2000);
  manager_->CheckHoldoffs();
  EXPECT_EQ(Published(120), "-1");
  EXPECT_EQ(TakeLines().back(), "NetworkManager:  Switch 12 has erroneous source levels");

  // Snatched back within its window, it agrees again.
  manager_->Snatchback(12, 50);
  ProcessEvents();
  EXPECT_EQ(Current(12), 1);
  EXPECT_EQ(Published(120), "1");
}

}  // namespace
