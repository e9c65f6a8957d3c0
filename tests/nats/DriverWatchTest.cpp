// The board's judgement of the drivers from their heartbeats: each case is a script of what the
// watch hears, and after each step the text it shows for device 12 (and whether Due said so).
#include <gtest/gtest.h>

#include <vector>

#include "nats/DriverElection.h"
#include "nats/DriverWatch.h"
#include "support/WxPrinters.h"

namespace {

constexpr unsigned kDevice = 12;
constexpr int64_t kGone = DriverElection::kGoneMs;

struct Step {
  enum Kind { kBeat, kPublish, kForgive, kDue } kind;
  int64_t at;
  unsigned workstation;  // kBeat
  const char* text;      // kPublish: what was published; otherwise what Due says, or nullptr
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(DriverWatchTest, ShowsEachDeviceWithoutItsSilentDrivers) {
  using S = Step;
  const std::vector<Case> cases = {
      {"a living pair stays as published",
       {{S::kPublish, 0, 0, "101T,102R"},
        {S::kBeat, 200, 101, nullptr},
        {S::kBeat, 200, 102, nullptr},
        {S::kBeat, 1100, 101, nullptr},
        {S::kBeat, 1100, 102, nullptr},
        {S::kDue, 1500, 0, nullptr}}},
      {"the last driver killed: its text empties once it has been silent long enough",
       {{S::kPublish, 0, 0, "101T"},
        {S::kBeat, 200, 101, nullptr},
        {S::kDue, 200 + kGone - 1, 0, nullptr},
        {S::kDue, 200 + kGone, 0, ""},
        {S::kDue, 5000, 0, nullptr}}},
      {"a TxRx killed beside its standby: the standby alone until it publishes its own term",
       {{S::kPublish, 0, 0, "101T,102R"},
        {S::kBeat, 100, 102, nullptr},
        {S::kBeat, 900, 102, nullptr},
        {S::kDue, kGone, 0, "102R"},
        {S::kPublish, 1300, 0, "102T"},
        {S::kDue, 1400, 0, nullptr}}},
      {"a driver heard again comes back as published",
       {{S::kPublish, 0, 0, "101T"},
        {S::kDue, kGone, 0, ""},
        {S::kBeat, 3000, 101, nullptr},
        {S::kDue, 3000, 0, "101T"}}},
      {"a watcher that was cut off judges nobody by the beats it missed",
       {{S::kPublish, 0, 0, "101T,102R"},
        {S::kForgive, 5000, 0, nullptr},
        {S::kDue, 5000, 0, nullptr},
        {S::kDue, 5000 + kGone, 0, ""}}},
      {"what is not an entry stays for the reader to judge",
       {{S::kPublish, 0, 0, "101T,junk,"}, {S::kDue, kGone, 0, "junk"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverWatch watch;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at);
      switch (step.kind) {
        case S::kBeat:
          watch.OnBeat(kDevice, step.workstation, step.at);
          watch.OnBeat(kDevice + 1, step.workstation, step.at);  // another device: no bearing
          break;
        case S::kPublish:
          EXPECT_EQ(watch.OnPublished(kDevice, step.text, step.at), wxString(step.text));
          break;
        case S::kForgive:
          watch.Forgive(step.at);
          break;
        case S::kDue: {
          const auto changed = watch.Due(step.at);
          if (!step.text) {
            EXPECT_TRUE(changed.empty());
          } else {
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0].first, kDevice);
            EXPECT_EQ(changed[0].second, wxString(step.text));
          }
          break;
        }
      }
    }
  }
}

}  // namespace
