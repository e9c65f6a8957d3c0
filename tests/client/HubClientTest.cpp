// The client as the driver sees it: subscriptions by handler and range, and a lost hub.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/HubClient.h"
#include "hub/HubCore.h"
#include "hub/TcpLink.h"
#include "hub/TcpServer.h"
#include "services/GXPClient.h"
#include "services/Installation.h"
#include "support/TestFolder.h"

namespace {

// Records the slots of every wxEVT_NI_INFO and every wxEVT_NI_DISCONNECT it receives.
class Recorder : public wxEvtHandler {
 public:
  // Both events are bound to lambdas that append, so a test reads what arrived once pending events
  // have been processed.
  Recorder() {
    Bind(wxEVT_NI_INFO, [this](wxNIEvent& event) { slots.push_back(event.GetSlot()); });
    Bind(wxEVT_NI_DISCONNECT, [this](wxNIEvent& event) { disconnects.push_back(event.GetData()); });
  }
  std::vector<unsigned> slots;
  std::vector<wxString> disconnects;
};

class HubClientTest : public testing::Test {
 protected:
  // Workstation 1 registers as the driver of device 12 and workstation 2 only subscribes; both
  // reach the same in-process hub through a LocalLink.
  HubClientTest() : hub_(Installation()) {
    driver_ = Client(1);
    EXPECT_EQ(kRegisterOk, driver_->RegisterDevice(&driverHandler_, 12, true));
    subscriber_ = Client(2);
  }

  std::unique_ptr<HubClient> Client(unsigned workstation) {
    ClientSettings settings;
    settings.workstation = workstation;
    auto client = std::make_unique<HubClient>(settings, std::make_unique<LocalLink>(&hub_));
    EXPECT_EQ(kConnectedAsClient, client->Connect(true, nullptr, 0, false));
    return client;
  }
  // Publishes slots 10, 20, 30 and 40 of device 12 and returns what `handler` received.
  std::vector<unsigned> Published(Recorder& handler) {
    // Cleared first so the result holds only these four tallies; ProcessEvents delivers the queued
    // events before the slots are read.
    handler.slots.clear();
    for (unsigned slot : {10u, 20u, 30u, 40u}) {
      driver_->SendInfoTally(12, slot, "x", 0, true, true);
    }
    ProcessEvents();
    return handler.slots;
  }

  HubCore hub_;
  wxEvtHandler driverHandler_;
  std::unique_ptr<HubClient> driver_, subscriber_;
};

TEST_F(HubClientTest, UnregisteringOneRangeDropsOnlyThatRange) {
  Recorder standby, other;
  // Through 1 to 25 and 30 to 30, standby receives 10, 20 and 30; 40 reaches only other.
  subscriber_->Register(&standby, 12, 1, 25, false);
  subscriber_->Register(&standby, 12, 30, 30, false);
  subscriber_->Register(&other, 12, 40, 40, false);
  ASSERT_EQ((std::vector<unsigned>{10, 20, 30}), Published(standby));

  // Removes only the range with exactly these ends, so 30 stays registered.
  EXPECT_TRUE(subscriber_->Unregister(&standby, 12, 1, 25));
  EXPECT_EQ((std::vector<unsigned>{30}), Published(standby));
  EXPECT_EQ((std::vector<unsigned>{40}), Published(other));

  // A range it never registered drops nothing.
  EXPECT_TRUE(subscriber_->Unregister(&standby, 12, 1, 4096));
  // The call still returns true, and the range 30 that lies inside 1 to 4096 is kept.
  EXPECT_EQ((std::vector<unsigned>{30}), Published(standby));

  // 0, 0: every range of that handler, no other handler's.
  subscriber_->Register(&standby, 12, 1, 4096, false);
  EXPECT_TRUE(subscriber_->Unregister(&standby, 12, 0, 0));
  EXPECT_TRUE(Published(standby).empty());
  EXPECT_EQ((std::vector<unsigned>{40}), Published(other));

  // Registered again after that, it receives again.
  subscriber_->Register(&standby, 12, 1, 4096, false);
  EXPECT_EQ((std::vector<unsigned>{10, 20, 30, 40}), Published(standby));
}

TEST(HubClientLostTest, LostHubTellsTheClosedownHandlerWhereItWas) {
  HubCore hub{Installation()};
  auto server = std::make_unique<TcpServer>(&hub, [](const wxString&) {});
  wxString error;
  // The given address ends in port 0; the address the server actually listens on is read back with
  // GetAddress for the client.
  ASSERT_TRUE(server->Start("127.0.0.1:0", &error)) << error;

  ClientSettings settings;
  settings.workstation = 3;
  settings.hub = server->GetAddress();
  auto link = CreateTcpLink(settings.hub, &error);
  ASSERT_TRUE(link) << error;
  HubClient client(settings, std::move(link));
  Recorder driver;
  ASSERT_EQ(kConnectedAsClient, client.Connect(true, nullptr, 0, false));
  ASSERT_EQ(kRegisterOk, client.RegisterDevice(&driver, 12, true));
  client.RegisterForClosedown(&driver);
  EXPECT_FALSE(client.IsConnectionLost());

  // Stopping the server drops the link. Events are pumped for up to five seconds until the
  // disconnect reaches the handler registered for closedown.
  server->Stop();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (driver.disconnects.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ProcessEvents();
  }
  // The disconnect event's data is the hub address the client was set up with.
  EXPECT_EQ((std::vector<wxString>{settings.hub}), driver.disconnects);
  EXPECT_TRUE(client.IsConnectionLost());
}

}  // namespace
