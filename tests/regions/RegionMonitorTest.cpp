// Region monitoring on a fake client and a frozen clock: loading the sites, signed messages,
// acknowledgements, state reports, the response window and the recall marks.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <wx/timer.h>

#include <string>

#include "base/Clock.h"
#include "config/ConfigTestFixture.h"
#include "crypto/HashKeyCipher.h"
#include "protocol/SlotDispatcher.h"
#include "regions/RegionMonitor.h"

namespace {

using Tallies = std::vector<std::pair<unsigned, wxString>>;

// The digest as the region computes it, independently of the driver's cipher code.
wxString Hmac(const std::string& key, const wxString& message) {
  // The message is hashed as the bytes ToStdString yields, which for the ASCII test messages are
  // its characters.
  const std::string text = message.ToStdString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // HMAC-SHA-256 fills 32 of the EVP_MAX_MD_SIZE bytes and stores that count in length.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  wxString hex;
  // Each byte becomes two lowercase hex digits, so the digest turns into a 64-character string.
  for (unsigned i = 0; i < length; ++i) hex += wxString::Format("%02x", digest[i]);
  return hex;
}

// Each test starts with the clock frozen at kStart and a monitor holding two keyed sites. The
// fixture owns the response timer and hands it to the monitor, so tests can inspect it directly.
class RegionMonitorTest : public ConfigTestFixture {
 protected:
  static constexpr int64_t kStart = 1700000000000;  // 2023-11-14T22:13:20Z
  // This is the text SendToAllRegions("TEST") signs at kStart, as the signing test checks; one
  // second later the text ends in ":21" instead.
  static constexpr const char* kTestMessage = "TEST:2023-11-14T22:13:20";

  void SetUp() override {
    ConfigTestFixture::SetUp();
    SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
    Clock::Set(kStart);
    MakeMonitor();
  }
  // A fresh monitor with North at 4001 and South at 4002; nothing sent or logged yet.
  void MakeMonitor() {
    // A window opened by an earlier monitor in the same test would otherwise still run when the
    // next monitor is checked.
    responseTimer_.Stop();
    monitor_ = std::make_unique<RegionMonitor>(kDevice, &client_, &responseTimer_);
    Load("<site slot=\"4001\" name=\"North\" key=\"" + EncryptHashKey("north-key") +
         "\"/><site slot=\"4002\" name=\"South\" key=\"" + EncryptHashKey("south-key") + "\"/>");
    // Loading may log and publish, so both are cleared and a test sees only what its own calls
    // cause.
    ClearLines();
    client_.Clear();
  }
  void TearDown() override {
    // The clock is released so the frozen time does not reach later tests.
    responseTimer_.Stop();
    Clock::Release();
    ConfigTestFixture::TearDown();
  }

  // Sites are wrapped in the regions_crash element with a timeout of 600, the root LoadRegions is
  // given.
  void Load(const wxString& sites) {
    monitor_->LoadRegions(Parse("<regions_crash timeout=\"600\">" + sites + "</regions_crash>"));
  }
  // Tallies are the (slot, text) pairs the fake client published. Taking them also clears them, so
  // each check sees only what followed the last take.
  Tallies TakeTallies() {
    Tallies tallies = client_.Tallies();
    client_.Clear();
    return tallies;
  }
  std::vector<wxString> TakeLines() {
    std::vector<wxString> lines = Lines();
    ClearLines();
    return lines;
  }
  // at() throws for a slot that is not loaded, so a missing region fails the test.
  const RegionMonitor::Region& North() const { return monitor_->GetRegions().at(4001); }
  const RegionMonitor::Region& South() const { return monitor_->GetRegions().at(4002); }

  // owner_ is declared before responseTimer_, which is built with a pointer to it. monitor_ is
  // declared last, so it is destroyed before the timer it points to.
  wxEvtHandler owner_;
  wxTimer responseTimer_{&owner_};
  std::unique_ptr<RegionMonitor> monitor_;
};

// Only site elements with a slot from 4001 to 4009 load. The first of two entries for a slot keeps
// its name, and " 4009" still loads. A malformed or missing slot, the upper-case element and other
// elements are dropped silently. Only out-of-range slots are logged.
TEST_F(RegionMonitorTest, SitesLoadFromTheRegionsElement) {
  monitor_ = std::make_unique<RegionMonitor>(kDevice, &client_, &responseTimer_);
  Load(R"(<site slot="4003" name="West"/>
          <SITE slot="4001" name="North"/>
          <site slot="4001" name="North again"/>
          <site slot=" 4009" name="East"/>
          <site slot="40x1" name="Typo"/>
          <site name="No slot"/>
          <site slot="4010" name="Beyond"/>
          <site slot="2" name="Switch slot"/>
          <region slot="4004" name="Other element"/>)");
  std::vector<std::pair<unsigned, wxString>> loaded;
  // Regions come back in ascending slot order, not in load order.
  for (const auto& [slot, region] : monitor_->GetRegions()) loaded.emplace_back(slot, region.name);
  EXPECT_EQ(
      (std::vector<std::pair<unsigned, wxString>>{{4001, "North"}, {4003, "West"}, {4009, "East"}}),
      loaded);
  EXPECT_EQ((std::vector<wxString>{
                "Regions:  Region 'Beyond' at slot 4010 skipped: regions sit at slots 4001 to 4009",
                "Regions:  Region 'Switch slot' at slot 2 skipped: regions sit at slots 4001 to "
                "4009"}),
            TakeLines());
  // Every fresh region starts with alive 2 (before any answer), response 0 (nothing sent) and an
  // empty state.
  for (const auto& [slot, region] : monitor_->GetRegions()) {
    EXPECT_EQ(2, region.alive);
    EXPECT_EQ(0, region.response);
    EXPECT_TRUE(region.state.empty());
  }
}

TEST_F(RegionMonitorTest, AReloadKeepsKnownRegionsAndAddsNewOnes) {
  // 4011 is North's state slot and 4021 its alive slot (slot plus 10 and plus 20), so these calls
  // give North a state and alive 1 before the reload.
  monitor_->OnRegionSlot(4011, "NORMAL");
  monitor_->SendToAllRegions("TEST");
  monitor_->OnRegionSlot(4001, wxString("ACK:") + kTestMessage + ",ok");
  TakeTallies();
  // North is listed again under a new name and key, West is new, and South is not listed.
  Load("<site slot=\"4001\" name=\"Renamed\" key=\"" + EncryptHashKey("other-key") +
       "\"/><site slot=\"4003\" name=\"West\" key=\"" + EncryptHashKey("west-key") + "\"/>");
  // South stays although the new list leaves it out. North keeps its name, alive flag and state.
  // West starts as unknown, with alive 2.
  ASSERT_EQ(3u, monitor_->GetRegions().size());
  EXPECT_EQ("North", North().name);
  EXPECT_EQ(1, North().alive);
  EXPECT_EQ("NORMAL", North().state);
  EXPECT_EQ(2, monitor_->GetRegions().at(4003).alive);
  // The kept region still signs with its first key.
  Clock::Advance(1000);
  // The clock moved one second, so the signed text ends in ":21" and differs from kTestMessage.
  monitor_->SendToAllRegions("TEST");
  const Tallies sent = TakeTallies();
  ASSERT_EQ(3u, sent.size());
  // Tallies follow slot order: index 0 is North at 4001, index 1 South, index 2 West at 4003.
  EXPECT_EQ(wxString("TEST:2023-11-14T22:13:21,") + Hmac("north-key", "TEST:2023-11-14T22:13:21"),
            sent[0].second);
  EXPECT_EQ(wxString("TEST:2023-11-14T22:13:21,") + Hmac("west-key", "TEST:2023-11-14T22:13:21"),
            sent[2].second);
}

// Each region gets the text, a comma and the hex HMAC of the text under its own key. Sending opens
// a one-shot 25-second window and sets response to 1 with lastSent at the send time.
TEST_F(RegionMonitorTest, MessagesAreSignedWithEachRegionsKeyAndOpenTheResponseWindow) {
  monitor_->SendToAllRegions("TEST");
  EXPECT_EQ((Tallies{{4001, wxString(kTestMessage) + "," + Hmac("north-key", kTestMessage)},
                     {4002, wxString(kTestMessage) + "," + Hmac("south-key", kTestMessage)}}),
            TakeTallies());
  EXPECT_TRUE(responseTimer_.IsRunning());
  EXPECT_TRUE(responseTimer_.IsOneShot());
  EXPECT_EQ(25000, responseTimer_.GetInterval());
  EXPECT_EQ(1, North().response);
  EXPECT_EQ(Clock::Now(), North().lastSent);
  EXPECT_EQ(kTestMessage, monitor_->GetLastMessage(4002));
  // No key reaches a line.
  for (const wxString& line : TakeLines()) {
    EXPECT_EQ(wxNOT_FOUND, line.Find("north-key")) << line;
  }

  // One region alone; nobody else hears of it and no window opens.
  responseTimer_.Stop();
  // SendToRegion signs for that region only and reports whether the slot holds a region; 4005
  // holds none, so nothing is published for it.
  EXPECT_TRUE(monitor_->SendToRegion(4002, "RECALL:x"));
  EXPECT_FALSE(monitor_->SendToRegion(4005, "RECALL:x"));
  EXPECT_EQ((Tallies{{4002, "RECALL:x," + Hmac("south-key", "RECALL:x")}}), TakeTallies());
  EXPECT_FALSE(responseTimer_.IsRunning());
}

// With txrx false the monitor only listens: no word is sent, no window opens and response stays 0.
TEST_F(RegionMonitorTest, AnRxOnlyInstanceSendsNothingToAllRegions) {
  client_.txrx = false;
  for (const char* word : {"TEST", "RELEASE", "RECALL"}) monitor_->SendToAllRegions(word);
  EXPECT_TRUE(TakeTallies().empty());
  EXPECT_FALSE(responseTimer_.IsRunning());
  EXPECT_EQ(0, North().response);
}

// What the region writes at its slot after the driver sent it kTestMessage.
TEST_F(RegionMonitorTest, OnlyAnAcknowledgementOfTheLastMessageCounts) {
  struct Case {
    unsigned slot;
    wxString text;
    bool counts;
  };
  const wxString now = kTestMessage;
  // After "ACK:" the text up to the last comma must equal the last message. With ",a,b" the cut
  // leaves the message plus ",a", so it does not count. Lower case, another prefix, no comma, an
  // empty text and a slot without a region do not count either.
  const Case cases[] = {
      {4001, "ACK:" + now + ",OK", true},
      {4001, "ACK:" + now + ",", true},
      {4001, "ACK:" + now + ",a,b", false},              // the message is cut at the last ","
      {4001, "ACK:TEST:2023-11-14T22:12:50,OK", false},  // an older message
      {4001, "ACK:" + now, false},
      {4001, "ack:" + now + ",OK", false},
      {4001, "NAK:" + now + ",OK", false},
      {4001, "", false},
      {4003, "ACK:" + now + ",OK", false},  // no region there
      {4021, "ACK:" + now + ",OK", false},  // its alive slot is no input
  };
  // A fresh monitor and a fresh send for each case, so one case's acknowledgement cannot satisfy
  // the next.
  for (const Case& c : cases) {
    MakeMonitor();
    monitor_->SendToAllRegions("TEST");
    TakeTallies();
    monitor_->OnRegionSlot(c.slot, c.text);
    // A counted acknowledgement sets response to 2 and alive to 1, publishes "1" at North's alive
    // slot 4021 and logs once.
    if (c.counts) {
      EXPECT_EQ(2, North().response) << c.text;
      EXPECT_EQ(1, North().alive) << c.text;
      EXPECT_EQ((Tallies{{4021, "1"}}), TakeTallies()) << c.text;
      EXPECT_EQ((std::vector<wxString>{"Regions:  North responding again"}), TakeLines()) << c.text;
    } else {
      EXPECT_EQ(1, North().response) << c.text;
      EXPECT_EQ(2, North().alive) << c.text;
      EXPECT_TRUE(TakeTallies().empty()) << c.text;
      EXPECT_TRUE(TakeLines().empty()) << c.text;
    }
  }
}

TEST_F(RegionMonitorTest, ASilentRegionIsReportedOnceUntilItAnswers) {
  // Both answer at first; then South falls silent for three windows and comes back.
  monitor_->SendToAllRegions("TEST");
  monitor_->OnRegionSlot(4001, wxString("ACK:") + kTestMessage + ",OK");
  monitor_->OnRegionSlot(4002, wxString("ACK:") + kTestMessage + ",OK");
  TakeLines();
  TakeTallies();
  // Both already answered, so closing the window publishes nothing.
  monitor_->OnResponseTimeout();
  EXPECT_TRUE(TakeTallies().empty());

  std::vector<wxString> lines;
  Tallies alive;
  // Each pass advances the clock, sends, lets only North answer and then closes the window by
  // hand.
  for (int window = 0; window < 3; ++window) {
    Clock::Advance(30000);
    monitor_->SendToAllRegions("TEST");
    monitor_->OnRegionSlot(4001, "ACK:" + monitor_->GetLastMessage(4001) + ",OK");
    monitor_->OnResponseTimeout();
    for (const auto& tally : TakeTallies()) {
      // Slots above 4002 are alive slots; this skips the signed messages at 4001 and 4002.
      if (tally.first > 4002) alive.push_back(tally);
    }
    for (const wxString& line : TakeLines()) lines.push_back(line);
  }
  // Only the first missed window reports South. After that alive is already 0, so later windows
  // neither log nor publish, and North's repeated answers publish nothing once it is at 1.
  EXPECT_EQ((std::vector<wxString>{"Regions:  South hasn't responded in time"}), lines);
  EXPECT_EQ((Tallies{{4022, "0"}}), alive);
  EXPECT_EQ(0, South().alive);
  EXPECT_EQ(1, North().alive);

  // An acknowledgement of a message from before the last one does not bring it back.
  const wxString last = monitor_->GetLastMessage(4002);
  // A new send replaces the last message, so the one saved above is now outdated.
  Clock::Advance(30000);
  monitor_->SendToAllRegions("TEST");
  TakeTallies();
  // This acknowledges the previous message, so South stays at 0; only the current message brings
  // it back.
  monitor_->OnRegionSlot(4002, "ACK:" + last + ",late");
  EXPECT_EQ(0, South().alive);
  monitor_->OnRegionSlot(4002, "ACK:" + monitor_->GetLastMessage(4002) + ",back");
  EXPECT_EQ((Tallies{{4022, "1"}}), TakeTallies());
  EXPECT_EQ((std::vector<wxString>{"Regions:  South responding again"}), TakeLines());
}

// Regions still at 2 when the window closes drop straight to 0, each publishing "0" at its alive
// slot and logging once.
TEST_F(RegionMonitorTest, ANeverAnsweringRegionGoesFromUnknownToNotResponding) {
  monitor_->SendToAllRegions("TEST");
  TakeTallies();
  monitor_->OnResponseTimeout();
  EXPECT_EQ((Tallies{{4021, "0"}, {4022, "0"}}), TakeTallies());
  EXPECT_EQ((std::vector<wxString>{"Regions:  North hasn't responded in time",
                                   "Regions:  South hasn't responded in time"}),
            TakeLines());
}

// 4012 is South's state slot. A new state is published back at the same slot, logged and stored,
// and it clears South's recall mark.
TEST_F(RegionMonitorTest, StateReportsAreEchoedOnceAndClearTheRecallMark) {
  monitor_->MarkAllRecallPending();
  EXPECT_EQ((std::set<unsigned>{4001, 4002}), monitor_->GetRecallPending());
  monitor_->OnRegionSlot(4012, "RECALLED");
  EXPECT_EQ((Tallies{{4012, "RECALLED"}}), TakeTallies());
  EXPECT_EQ((std::vector<wxString>{"Regions:  South state changed to RECALLED"}), TakeLines());
  EXPECT_EQ((std::set<unsigned>{4001}), monitor_->GetRecallPending());

  // The same state again publishes nothing but still clears the mark.
  monitor_->MarkAllRecallPending();
  // Both regions are marked again; only South reports, so North's mark remains.
  monitor_->OnRegionSlot(4012, "RECALLED");
  EXPECT_TRUE(TakeTallies().empty());
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ((std::set<unsigned>{4001}), monitor_->GetRecallPending());
  EXPECT_EQ("RECALLED", South().state);

  // A report where no region's state slot is changes nothing.
  monitor_->OnRegionSlot(4015, "x");
  // 4015 is the state slot of no loaded region, so that report changed nothing.
  EXPECT_TRUE(TakeTallies().empty());
}

TEST_F(RegionMonitorTest, OnlyAnAcknowledgedRecallClearsTheRecallMark) {
  monitor_->MarkAllRecallPending();
  // Only an acknowledgement of a word containing RECALL clears North's mark; South never answers,
  // so its mark stays throughout.
  for (const char* word : {"TEST", "RELEASE", "RECALL", "TEST_RECALL"}) {
    Clock::Advance(1000);
    monitor_->SendToAllRegions(word);
    monitor_->OnRegionSlot(4001, "ACK:" + monitor_->GetLastMessage(4001) + ",OK");
    const bool recall = wxString(word).Contains("RECALL");
    const std::set<unsigned> expected =
        recall ? std::set<unsigned>{4002} : std::set<unsigned>{4001, 4002};
    EXPECT_EQ(expected, monitor_->GetRecallPending()) << word;
    // The mark is set again after each recall, so the next word starts with both regions marked.
    if (recall) monitor_->MarkAllRecallPending();
  }
}

// A region's name and the state it reports are outside texts: in every line they are escaped,
// so a region cannot forge a line or turn one round; the slot keeps the text as it came.
TEST_F(RegionMonitorTest, RegionTextsCannotForgeOrReorderALine) {
  const wxString rlo(wxUniChar(0x202E));
  const wxString forged = "\n2026-12-13 10:00:00 - QTR:  Crash Switch=1";
  monitor_ = std::make_unique<RegionMonitor>(kDevice, &client_, &responseTimer_);
  // The XML references &#10; and &#13; put a line feed and a carriage return into the names. The
  // log shows them as \n and \r, even for the skipped slot 4010.
  Load("<site slot=\"4003\" name=\"West&#10;Forged\" key=\"" + EncryptHashKey("west-key") +
       "\"/><site slot=\"4010\" name=\"Far&#13;Away\"/>");
  // 4013 is West's state slot; the report holds a line feed and the override.
  monitor_->OnRegionSlot(4013, "RECALLED" + forged + rlo + "1=hctiwS");
  monitor_->SendToAllRegions("TEST");
  // West has not answered, so closing the window marks it not responding before the
  // acknowledgement below brings it back.
  monitor_->OnResponseTimeout();
  monitor_->SendToAllRegions("TEST");
  monitor_->OnRegionSlot(4003, "ACK:" + monitor_->GetLastMessage(4003) + ",OK");
  EXPECT_EQ(
      (std::vector<wxString>{
          "Regions:  Region 'Far\\rAway' at slot 4010 skipped: regions sit at slots 4001 to 4009",
          "Regions:  West\\nForged state changed to RECALLED\\n2026-12-13 10:00:00 - QTR:  Crash "
          "Switch=1\\u202e1=hctiwS",
          "Regions:  West\\nForged hasn't responded in time",
          "Regions:  West\\nForged responding again"}),
      TakeLines());
  // Escaping applies only to log lines: the stored state and the published echo keep the text
  // exactly as it came.
  EXPECT_EQ("RECALLED" + forged + rlo + "1=hctiwS", monitor_->GetRegions().at(4003).state);
  const Tallies tallies = TakeTallies();
  ASSERT_FALSE(tallies.empty());
  // The echo of the state report is the first thing published, so it is tallies[0].
  EXPECT_EQ(std::make_pair(4013u, "RECALLED" + forged + rlo + "1=hctiwS"), tallies[0]);
}

// FillPollState replaces whatever the list held, here the stale 4005 entry, with one entry per
// region in slot order. North acknowledged and so has alive 1 with no state; South never answered
// and so keeps alive 2 with the state it reported.
TEST_F(RegionMonitorTest, PollStateCarriesEachRegionsAliveFlagAndState) {
  monitor_->SendToAllRegions("TEST");
  monitor_->OnRegionSlot(4001, wxString("ACK:") + kTestMessage + ",OK");
  monitor_->OnRegionSlot(4012, "NORMAL");
  PollState state;
  state.regions.push_back({4005, 0, "stale"});
  monitor_->FillPollState(&state);
  ASSERT_EQ(2u, state.regions.size());
  EXPECT_EQ(4001u, state.regions[0].slot);
  EXPECT_EQ(1, state.regions[0].alive);
  EXPECT_EQ("", state.regions[0].state);
  EXPECT_EQ(4002u, state.regions[1].slot);
  EXPECT_EQ(2, state.regions[1].alive);
  EXPECT_EQ("NORMAL", state.regions[1].state);
}

}  // namespace
