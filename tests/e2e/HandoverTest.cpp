// Commands through real processes: gxp-hub, varnox --headless and gxp-panel as studio panels,
// on loopback. (The whole handover runs over both links in WholeHandoverTest.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/ffile.h>
#include <wx/filefn.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

// The example installation with a short snatchback window, so the test sees it close.
class HandoverTest : public testing::Test {
 protected:
  void SetUp() override {
    CopyExampleConfig(config_, "1500");

    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    varnox_ = std::make_unique<E2EVarnox>(hub_.Address(), 101, 12, config_.Path().ToStdString());
    ASSERT_TRUE(varnox_->WaitFor("Router 'RESERVE' loaded")) << varnox_->Process().Stderr();
    // Registered once the hub lists the instance.
    ASSERT_TRUE(WaitUntil([&] {
      const PanelResult states = RunPanel(hub_.Address(), 99, {"read", "1000", "12"});
      return states.out.find("101T") != std::string::npos;
    }));
    watch_ = StartWatch(hub_.Address(), 12);
  }

  PanelResult Write(unsigned workstation, const std::string& text) {
    return RunPanel(hub_.Address(), workstation, {"write", "12", "2", text});
  }
  // Tallies the watch saw of switch 21 and the compare request slot.
  Lines Watched() const {
    Lines lines;
    for (const auto& line : PanelLines(watch_->Stdout())) {
      if (line.first == 4 || (line.first >= 210 && line.first <= 219)) lines.push_back(line);
    }
    return lines;
  }
  bool Saw(unsigned slot, const std::string& text) const {
    const Lines lines = Watched();
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }

  TestFolder config_;
  E2EHub hub_;
  std::unique_ptr<E2EVarnox> varnox_;
  std::unique_ptr<ChildProcess> watch_;
};

// A refused command changes no switch's tally; only the driver's count of refusals goes up.
TEST_F(HandoverTest, RefusedCommandChangesNoTally) {
  // Studio 3 may not control the northern network, nor release a switch it did not offer.
  EXPECT_EQ(0, Write(13, "OFFER:11`13").status);
  EXPECT_TRUE(varnox_->WaitFor("'OFFER:11`13' 013 Not allowed to control network"));
  EXPECT_EQ(0, Write(13, "RELEASE:21`13").status);
  EXPECT_TRUE(varnox_->WaitFor(
      "Workstation 013 attempted to OFFER switch 021 but switch or workstation not found"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The driver's status at its start may reach the watch too: the routers, a count of 0.
  Lines lines;
  for (const auto& line : PanelLines(watch_->Stdout())) {
    const bool startup =
        (line.first == 2201 && line.second == "0") || (line.first >= 2210 && line.first <= 2299);
    if (!startup) lines.push_back(line);
  }
  EXPECT_EQ((Lines{{2201, "1"}, {2201, "2"}}), lines) << watch_->Stdout();
}

TEST_F(HandoverTest, PollAnswersThePoller) {
  const PanelResult answers = RunPanel(hub_.Address(), 13, {"poll", "12", "210", "214"});
  EXPECT_EQ(0, answers.status) << answers.err;
  EXPECT_EQ((Lines{{210, "3"}, {211, "-2"}, {212, "0"}, {213, "0"}, {214, "0"}}), answers.Lines());
  EXPECT_TRUE(varnox_->WaitFor("PollRequest 210 - 214"));
  // Answers are addressed to the poller, not published to everyone.
  EXPECT_TRUE(PanelLines(watch_->Stdout()).empty());
}

TEST_F(HandoverTest, GarbageAndOversizedFramesHarmNoOtherPanel) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::stoi(hub_.Address().substr(hub_.Address().rfind(':') + 1)));
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  const std::string garbage = "GET / HTTP/1.1\r\nHost: hub\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(garbage.size()), write(fd, garbage.data(), garbage.size()));
  char buffer[16];
  EXPECT_EQ(0, read(fd, buffer, sizeof(buffer)));  // the hub closes that connection
  close(fd);

  const PanelResult huge = Write(13, "OFFER:21`13" + std::string(100000, 'x'));
  EXPECT_NE(0, huge.status);
  EXPECT_FALSE(huge.err.empty());

  EXPECT_EQ(0, Write(13, "OFFER:21`13").status);
  EXPECT_TRUE(WaitUntil([&] { return Saw(212, "1"); })) << watch_->Stdout();
  EXPECT_TRUE(varnox_->Process().Running());
}

}  // namespace
