// A crash through real processes: gxp-hub, varnox --headless and gxp-panel. A master enables
// crashing and crashes one network at once; two regions follow the device's slots, one of them
// played by this test (it checks every message's digest with the openssl tool and acknowledges
// RECALL and TEST), the other silent.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/ffile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "crypto/HashKeyCipher.h"
#include "support/E2E.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::pair<unsigned, std::string>>;

constexpr unsigned kDevice = 12;
constexpr int kRegionsTimeout = 7;  // seconds from the crash to the release
constexpr int kResponseWindow = 3;  // seconds

// A program on the PATH, or empty.
std::string OnPath(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// One region as a site would run it, reading what a gxp-panel watch prints for its slot.
class RegionPlayer {
 public:
  struct Message {
    std::string text;  // without the digest
    bool verified = false;
    Clock::time_point at;
    std::string Word() const { return text.substr(0, text.find(':')); }
  };

  RegionPlayer(const std::string& hub, unsigned slot, const std::string& key, bool answers)
      : hub_(hub), slot_(slot), key_(key), answers_(answers) {}

  // Takes the lines the watch printed since the last call.
  void Pump(const Lines& lines) {
    for (; seen_ < lines.size(); ++seen_) {
      if (lines[seen_].first != slot_) continue;
      const std::string& published = lines[seen_].second;
      const auto comma = published.rfind(',');
      Message message;
      message.text = published.substr(0, comma);
      message.at = Clock::now();
      message.verified =
          comma != std::string::npos && Digest(message.text) == published.substr(comma + 1);
      messages_.push_back(message);
      const std::string word = message.Word();
      if (answers_ && message.verified && (word == "RECALL" || word == "TEST")) {
        RunPanel(hub_, 77,
                 {"write", std::to_string(kDevice), std::to_string(slot_),
                  "ACK:" + message.text + ",OK"});
      }
    }
  }
  const std::vector<Message>& Messages() const { return messages_; }
  std::vector<std::string> Words() const {
    std::vector<std::string> words;
    for (const Message& message : messages_) words.push_back(message.Word());
    return words;
  }
  const Message* First(const std::string& word) const {
    for (const Message& message : messages_) {
      if (message.Word() == word) return &message;
    }
    return nullptr;
  }

 private:
  // HMAC-SHA-256 of `text` under the key, as the openssl tool computes it.
  std::string Digest(const std::string& text) const {
    folder_.Write("message", wxString::FromUTF8(text.c_str()));
    ChildProcess openssl({OnPath("openssl"), "dgst", "-sha256", "-hmac", key_,
                          folder_.File("message").ToStdString()});
    if (openssl.Wait() != 0) return "openssl failed: " + openssl.Stderr();
    std::string out = openssl.Stdout();
    out = out.substr(out.rfind("= ") + 2);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::string hub_;
  unsigned slot_;
  std::string key_;
  bool answers_;
  size_t seen_ = 0;
  std::vector<Message> messages_;
  TestFolder folder_;
};

class CrashRegionsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (OnPath("openssl").empty()) GTEST_SKIP() << "the openssl tool is not installed";
    CopyExampleConfig(config_, "10000");
    // Keys encrypted as the Encrypt Hash Key dialog does, under the built-in secret.
    SetHashKeyCipherSecret(HashKeyCipherSecret::Default());
    wxString text;
    wxFFile(config_.File("varnox_012.xml")).ReadAll(&text, wxConvUTF8);
    ASSERT_TRUE(text.Replace(
        "<regions_crash timeout=\"3600\" heartbeat=\"30\"/>",
        wxString::Format("<regions_crash timeout=\"%d\"><site slot=\"4001\" name=\"Highlands\" "
                         "key=\"%s\"/><site slot=\"4002\" name=\"Islands\" key=\"%s\"/>"
                         "</regions_crash>",
                         kRegionsTimeout, EncryptHashKey("highland key"),
                         EncryptHashKey("island key"))));
    config_.Write("varnox_012.xml", text);
    config_.Write("dev_012.ini",
                  config_.Read("dev_012.ini") +
                      wxString::Format("\n[Regions]\nResponseWindow=%d\n", kResponseWindow));

    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    varnox_ =
        std::make_unique<E2EVarnox>(hub_.Address(), 101, kDevice, config_.Path().ToStdString());
    ASSERT_TRUE(varnox_->WaitFor("Router 'RESERVE' loaded")) << varnox_->Process().Stderr();
    ASSERT_TRUE(WaitUntil([&] {
      return RunPanel(hub_.Address(), 99, {"read", "1000", "12"}).out.find("101T") !=
             std::string::npos;
    }));
    watch_ = StartWatch(hub_.Address(), kDevice);
    highlands_ = std::make_unique<RegionPlayer>(hub_.Address(), 4001, "highland key", true);
    islands_ = std::make_unique<RegionPlayer>(hub_.Address(), 4002, "island key", false);
  }

  Lines Watched() const { return PanelLines(watch_->Stdout()); }
  bool Saw(unsigned slot, const std::string& text) const {
    const Lines lines = Watched();
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }
  // Waits while both regions follow the device.
  bool Until(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          const Lines lines = Watched();
          highlands_->Pump(lines);
          islands_->Pump(lines);
          return done();
        },
        timeout);
  }
  PanelResult Panel(unsigned workstation, const std::vector<std::string>& args) {
    return RunPanel(hub_.Address(), workstation, args);
  }
  int Count(const std::string& text) const {
    const std::string out = varnox_->Process().Stdout();
    int count = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
    return count;
  }

  TestFolder config_;
  E2EHub hub_;
  std::unique_ptr<E2EVarnox> varnox_;
  std::unique_ptr<ChildProcess> watch_;
  std::unique_ptr<RegionPlayer> highlands_, islands_;
};

TEST_F(CrashRegionsTest, AMasterCrashesANetworkAndTheRegionsAreRecalledAndReleased) {
  // A studio may not crash: nothing changes and nothing is said.
  EXPECT_EQ(0, Panel(13, {"write", "12", "7", "ENABLE"}).status);
  EXPECT_EQ(0, Panel(50, {"write", "12", "7", "ENABLE"}).status);
  ASSERT_TRUE(Until([&] { return Saw(8, "1"); })) << watch_->Stdout();
  EXPECT_EQ(0, Count("Workstation 13 sent"));
  EXPECT_EQ(1, Count("Workstation 50 sent crash enable ''"));

  EXPECT_EQ(0, Panel(50, {"write", "12", "7", "CRASH:NOW:2"}).status);
  const Clock::time_point crashed = Clock::now();
  ASSERT_TRUE(Until([&] { return highlands_->First("RECALL") && islands_->First("RECALL"); }))
      << watch_->Stdout() << varnox_->Process().Stdout();
  ASSERT_TRUE(varnox_->WaitFor("Crash NOW!"));

  // The answering region is reported responding and polls say so.
  ASSERT_TRUE(Until([&] { return Count("Regions:  Highlands responding again") == 1; }))
      << varnox_->Process().Stdout();
  EXPECT_EQ((Lines{{4021, "1"}}), Panel(13, {"poll", "12", "4021"}).Lines());
  // The silent one is reported once its window has passed.
  ASSERT_TRUE(Until([&] { return Saw(4022, "0"); })) << watch_->Stdout();
  EXPECT_EQ((Lines{{4022, "0"}}), Panel(13, {"poll", "12", "4022"}).Lines());

  // Every switch of Radio South is on the emergency loop; Radio North is untouched.
  ASSERT_TRUE(Until([&] { return Saw(210, "20") && Saw(220, "20"); })) << watch_->Stdout();
  const Lines south = Panel(99, {"read", "12", "210", "232"}).Lines();
  for (unsigned slot : {210u, 220u, 230u}) {
    EXPECT_NE(south.end(),
              std::find(south.begin(), south.end(), std::make_pair(slot, std::string("20"))))
        << slot;
  }
  for (unsigned state : {212u, 222u, 232u}) {
    EXPECT_NE(south.end(),
              std::find(south.begin(), south.end(), std::make_pair(state, std::string("5"))))
        << state;  // accepted, within the snatchback window
  }
  EXPECT_FALSE(Saw(112, "5"));

  // One step for the one network, then the crash is over.
  ASSERT_TRUE(Until([&] { return Saw(8, "0"); })) << watch_->Stdout();
  EXPECT_EQ((Lines{{8, "0"}, {9, ""}}), Panel(99, {"read", "12", "8", "9"}).Lines());

  // The silent region is recalled again; both are released after the regions timeout.
  ASSERT_TRUE(Until([&] { return highlands_->First("RELEASE") && islands_->First("RELEASE"); },
                    std::chrono::seconds(kRegionsTimeout + 5)))
      << watch_->Stdout();
  const auto released = highlands_->First("RELEASE")->at - crashed;
  EXPECT_GE(released, std::chrono::seconds(kRegionsTimeout) - std::chrono::milliseconds(200));
  EXPECT_LT(released, std::chrono::seconds(kRegionsTimeout + 3));

  const auto recalls = [](const RegionPlayer& region) {
    const auto words = region.Words();
    return std::count(words.begin(), words.end(), "RECALL");
  };
  EXPECT_EQ(1, recalls(*highlands_));
  EXPECT_EQ(2, recalls(*islands_));
  for (const RegionPlayer* region : {highlands_.get(), islands_.get()}) {
    for (const auto& message : region->Messages()) {
      EXPECT_TRUE(message.verified) << message.text;
    }
  }
  EXPECT_EQ(1, Count("Regions:  Islands hasn't responded in time"));
  EXPECT_EQ(0, Count("Regions:  Highlands hasn't responded in time"));
  EXPECT_EQ(0, Count("highland key"));
  EXPECT_TRUE(varnox_->Process().Running());
}

}  // namespace
