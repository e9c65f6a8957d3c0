// A whole handover through real processes, once over gxp-hub and once over a NATS cluster of
// three nodes: the driver, gxp-panel as the studios' panels and a watching panel see the same
// tallies in the same order, the window after the accept closes on time, and the cache and a
// poll agree on the result.
#include <gtest/gtest.h>

#include "support/E2ELinks.h"

namespace {

class WholeHandoverTest : public testing::TestWithParam<E2ELinks::Kind> {
 protected:
  WholeHandoverTest() : links_(GetParam(), {101}, {11, 13, 55, 99}) {}

  E2ELinks links_;
  TestFolder config_;
};

TEST_P(WholeHandoverTest, StudiosHandASwitchOverAndTheRoutersFollow) {
  ASSERT_TRUE(links_.Ok());
  // The example installation with a short snatchback window, so the test sees it close.
  CopyExampleConfig(config_, "1500");
  auto driver = links_.StartDriver(101, config_);
  ASSERT_TRUE(WaitUntil([&] { return links_.Instances() == "101T"; }))
      << driver->Process().Stdout() << driver->Process().Stderr();
  auto watch = links_.Watch();

  HandoverSeen seen;
  ASSERT_TRUE(RunWholeHandover(
      [&](unsigned workstation, const std::vector<std::string>& args) {
        return links_.Panel(workstation, args);
      },
      *watch, &seen))
      << watch->Stdout();
  EXPECT_GE(seen.window, std::chrono::milliseconds(1400));
  EXPECT_LT(seen.window, std::chrono::milliseconds(3000));
  EXPECT_EQ(WholeHandoverTallies(), seen.watched);
  EXPECT_EQ(StudioOneOnAir(), seen.cached);
  EXPECT_EQ(StudioOneOnAir(), seen.polled);
}

INSTANTIATE_TEST_SUITE_P(Links, WholeHandoverTest, testing::Values(E2ELinks::kHub, E2ELinks::kNats),
                         [](const testing::TestParamInfo<E2ELinks::Kind>& info) {
                           return LinkName(info.param);
                         });

}  // namespace
