// Crash and regions inside the driver core: settings from the ini file, the crash slot and the
// region slots through dispatch, timers through the core's timer handler, polls, start-up and
// reload.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <wx/ffile.h>

#include "base/Clock.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "crypto/HashKeyCipher.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "shell/DriverCore.h"
#include "support/FakeGXPClient.h"
#include "support/RecordingView.h"
#include "support/TestFolder.h"

namespace {

using Tallies = std::vector<std::pair<unsigned, wxString>>;

// HMAC-SHA256 of the message under the plain key, as lowercase hex with two characters per byte,
// so a 32-byte digest gives 64 characters; the test uses it to compute the expected signature on
// its own.
wxString Hmac(const std::string& key, const wxString& message) {
  const std::string text = message.ToStdString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  wxString hex;
  for (unsigned i = 0; i < length; ++i) hex += wxString::Format("%02x", digest[i]);
  return hex;
}

class DriverCrashTest : public testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000000;  // 2023-11-14T22:13:20Z

  // The core's shutdown leaves the sources: every test starts and ends with an empty model.
  static void ResetModel() {
    NetworkManager::ResetForTests();
    TypeRegistry::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
  }

  // Clearing the model first means nothing left by an earlier test can leak into this one.
  void SetUp() override {
    ResetModel();
    Clock::Set(kStart);
    client_.configPath = folder_.Path();
    client_.logPath = folder_.File("log");
    SetClient(&client_);
    // The site's own secret: keys in its configuration are encrypted under it.
    secret_.passPhrase = "Site pass phrase";
    // These salts and the pass phrase match the ini file's HashKey section, so the core derives
    // the same secret from it.
    secret_.salt[0] = 1;
    secret_.salt[1] = 2;
    folder_.Write("dev_012.ini",
                  "[General]\nServiceWorkstation=900\n[Regions]\nResponseWindow=4\n"
                  "[HashKey]\nPassPhrase=Site pass phrase\nSalt1=1\nSalt2=2\n");
    // Restricts the ini file to its owner before the core reads it.
    chmod(folder_.File("dev_012.ini").fn_str(), 0600);
    // The key is encrypted under the site secret, not the default one.
    WriteConfiguration("<site slot=\"4001\" name=\"North\" key=\"" + Encrypt("north-key") + "\"/>");
  }
  void TearDown() override {
    // The core is destroyed before the model is reset, because its shutdown leaves sources behind.
    core_.reset();
    ResetModel();
    SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
    SetClient(nullptr);
    Clock::Release();
  }

  wxString Encrypt(const wxString& key) {
    // The global secret is switched only for this call and put back to the default afterwards.
    SetHashKeyCipherSecret(secret_);
    const wxString hex = EncryptHashKey(key);
    SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
    return hex;
  }
  // The example configuration with `sites` in its regions element.
  void WriteConfiguration(const wxString& sites) {
    wxString text;
    wxFFile(wxString(VARNOX_SOURCE_DIR) + "/examples/config/varnox_012.xml")
        .ReadAll(&text, wxConvUTF8);
    // The replaced text must match the example file exactly, or no sites are written; timeout 600
    // seconds gives the 600000 ms release interval checked later.
    text.Replace("<regions_crash timeout=\"3600\" heartbeat=\"30\"/>",
                 "<regions_crash timeout=\"600\">" + sites + "</regions_crash>");
    folder_.Write("varnox_012.xml", text);
  }
  void Start() {
    // Device 12 matches the numbers in the dev_012.ini and varnox_012.xml names written in SetUp.
    core_ = std::make_unique<DriverCore>(12, &client_, &view_, "varnox", folder_.File("user.conf"));
    ASSERT_TRUE(core_->Start(3));
    ProcessEvents();
  }
  void Write(unsigned slot, const wxString& text, unsigned workstation) {
    wxNIEvent event(wxEVT_NI_DEVICE, 12, slot, text, workstation);
    core_->ProcessEvent(event);
  }
  void Fire(DriverCore::TimerId id) {
    // Stopping the timer first keeps it from firing on its own; the event is then delivered
    // straight to the core.
    wxTimer& timer = core_->GetTimer(id);
    timer.Stop();
    wxTimerEvent event(timer);
    core_->ProcessEvent(event);
  }
  Tallies Poll(unsigned first, unsigned last) {
    client_.Clear();
    // The poll comes from workstation 13 and covers slots first to last; client_ is cleared first
    // so only the poll's answers are returned.
    wxNIEvent event(wxEVT_NI_DEVICE_POLL, 12, 0, wxString(), 13);
    event.SetRange(true, first, last);
    core_->ProcessEvent(event);
    return TakeTallies();
  }
  Tallies TakeTallies() {
    ProcessEvents();
    Tallies tallies = client_.Tallies();
    client_.Clear();
    return tallies;
  }

  HashKeyCipherSecret secret_;
  TestFolder folder_;
  FakeGXPClient client_;
  RecordingView view_;
  std::unique_ptr<DriverCore> core_;
};

TEST_F(DriverCrashTest, StartUpDisablesCrashAndReadsTheSettings) {
  Start();
  EXPECT_EQ("QTR:  Crash is now disabled", view_.Messages().back());
  const Tallies tallies = TakeTallies();
  // The last three tallies are slot 8 (enabled flag), slot 9 (crash time) and slot 4096 (recall
  // text).
  const Tallies crashSlots(tallies.end() - 3, tallies.end());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), crashSlots);
  EXPECT_EQ("0", view_.Cell(8, 1));
  EXPECT_EQ(900u, core_->GetCrash().GetServiceWorkstation());
  // ResponseWindow=4 in the ini gives 4000.
  EXPECT_EQ(4000u, core_->GetRegions().GetResponseWindow());
  ASSERT_TRUE(core_->GetRegions().HasRegion(4001));
  // Neither the plain region key nor the pass phrase may appear in any view message.
  for (const wxString& line : view_.Messages()) {
    EXPECT_EQ(wxNOT_FOUND, line.Find("north-key")) << line;
    EXPECT_EQ(wxNOT_FOUND, line.Find("Site pass phrase")) << line;
  }
}

// From the crash slot to the switches and the region, and what polls then say.
TEST_F(DriverCrashTest, ACrashThroughTheDriver) {
  Start();
  TakeTallies();
  Write(7, "ENABLE", 13);  // no master: nothing
  EXPECT_TRUE(TakeTallies().empty());
  Write(7, "ENABLE", 900);  // the service workstation named in the settings
  EXPECT_EQ((Tallies{{8, "1"}, {9, ""}, {4096, ""}}), TakeTallies());

  // The expected texts are formatted from the scheduled time, local for slot 9 and UTC for slot
  // 4096, so they hold in any zone.
  Write(7, "CRASH:22-30:2", 50);  // local time
  const wxDateTime at = core_->GetCrash().GetCrashTime();
  const wxString local = at.Format("%Y-%m-%d %H:%M");
  const wxString recall = at.Format("TO_RECALL:%Y-%m-%dT%H:%M:00", wxDateTime::UTC);
  EXPECT_EQ((Tallies{{9, local}, {4096, recall}}), TakeTallies());
  EXPECT_EQ((Tallies{{8, "1"}, {9, local}}), Poll(8, 9));
  EXPECT_EQ((Tallies{{4095, "0"}, {4096, recall}}), Poll(4095, 4096));

  Clock::SetNow(at);
  Fire(DriverCore::kCrashClockTimer);
  const wxString message = at.Format("RECALL:%Y-%m-%dT%H:%M:%S", wxDateTime::UTC);
  Tallies tallies = TakeTallies();
  ASSERT_EQ(1u, tallies.size());
  // Signed under the key as the site's own secret decrypts it.
  EXPECT_EQ((std::make_pair(4001u, message + "," + Hmac("north-key", message))), tallies[0]);
  EXPECT_EQ(4000, core_->GetTimer(DriverCore::kRegionResponseTimer).GetInterval());
  EXPECT_EQ(600000, core_->GetTimer(DriverCore::kReleaseTimer).GetInterval());

  // The region's acknowledgement shows up on slot 4021.
  Write(4001, "ACK:" + message + ",OK", 77);
  EXPECT_EQ((Tallies{{4021, "1"}}), TakeTallies());
  Write(4011, "RECALLED", 77);
  EXPECT_EQ((Tallies{{4011, "RECALLED"}}), TakeTallies());
  EXPECT_EQ((Tallies{{4011, "RECALLED"}, {4021, "1"}}), Poll(4000, 4030));

  // The first step accepts switches 21, 22 and 23 and leaves 11 normal.
  Fire(DriverCore::kCrashStepTimer);
  for (unsigned number : {21u, 22u, 23u}) {
    EXPECT_EQ(SwitchState::Accepted, NetworkManager::Get()->FindSwitch(number)->GetState());
  }
  EXPECT_EQ(SwitchState::Normal, NetworkManager::Get()->FindSwitch(11)->GetState());
  TakeTallies();
  // The second step ends the crash and clears the crash slots.
  Fire(DriverCore::kCrashStepTimer);
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}}), Poll(8, 9));

  Fire(DriverCore::kRecallResendTimer);  // acknowledged: nothing to resend
  EXPECT_TRUE(TakeTallies().empty());
  Fire(DriverCore::kReleaseTimer);  // early: the wait goes on
  EXPECT_TRUE(TakeTallies().empty());
  // Ten minutes equals the 600-second timeout written into the configuration.
  Clock::SetNow(at + wxTimeSpan::Minutes(10));
  Fire(DriverCore::kReleaseTimer);
  tallies = TakeTallies();
  ASSERT_EQ(1u, tallies.size());
  EXPECT_TRUE(tallies[0].second.StartsWith("RELEASE:")) << tallies[0].second;
  // The response timer clears the acknowledgement on slot 4021.
  Fire(DriverCore::kRegionResponseTimer);
  EXPECT_EQ((Tallies{{4021, "0"}}), TakeTallies());
  Clock::SetNow(at + wxTimeSpan::Minutes(45));
  // Forty-five minutes on, the enable timer leaves crash disabled.
  Fire(DriverCore::kCrashEnableTimer);
  EXPECT_EQ((Tallies{{8, "0"}, {9, ""}, {4096, ""}}), TakeTallies());
}

TEST_F(DriverCrashTest, AReloadKeepsKnownRegionsAndAddsNewOnes) {
  Start();
  // A state is set on 4001 so the reload can be checked to keep it.
  Write(4011, "NORMAL", 77);
  WriteConfiguration(
      "<site slot=\"4001\" name=\"Renamed\" key=\"\"/><site slot=\"4002\" "
      "name=\"South\" key=\"" +
      Encrypt("south-key") + "\"/>");
  // Region 4001 comes back renamed and with an empty key, yet keeps name and state; 4002 is new.
  core_->GetLoader().ReloadConfiguration();
  ProcessEvents();
  const auto& regions = core_->GetRegions().GetRegions();
  ASSERT_EQ(2u, regions.size());
  EXPECT_EQ("North", regions.at(4001).name);
  EXPECT_EQ("NORMAL", regions.at(4001).state);
  EXPECT_EQ("South", regions.at(4002).name);
  // The crash rows survive the grid's refill.
  EXPECT_EQ("0", view_.Cell(8, 1));
}

}  // namespace
