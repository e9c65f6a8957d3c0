// The hold-back of a driver on a TCP link, driven step by step with a clock of the test's own:
// which mode the driver reports, what its peer is told and when, and when a check is due.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hub/HoldBack.h"
#include "hub/HubCore.h"
#include "services/GXPClient.h"

namespace {

constexpr int kTx = kDriverModeTxRx;
constexpr int kRx = kDriverModeRxOnly;
constexpr int kNone = kDriverModeJustStarted;
constexpr unsigned kDevice = 12;
// The test's clock starts here (a stamp of 0 would be no ping); the rows count from it.
constexpr int64_t kStart = 100000;
// A ping stamped later than this ends a hold that began on the hub's ping stamped 0.
constexpr int64_t kFresh = HubCore::kDriverAnswerMs + HubCore::kLateCheckMs + 1;

// One step of the link's life, at the test's clock. A frame (a ping or a mode) is followed by
// the retelling the link does after each frame; kCheck is the link's look when nothing arrives.
struct Step {
  enum What { kSeen, kPing, kMode, kCheck, kLost, kReset } what;
  int64_t value = 0;      // kSeen: read all the hub sent until then; kPing: stamp; kMode: mode
  unsigned standbys = 1;  // kPing: other drivers of the device
};
Step Seen(int64_t at) { return {Step::kSeen, kStart + at}; }
Step Ping(int64_t stamp, unsigned standbys = 1) { return {Step::kPing, kStart + stamp, standbys}; }
Step Mode(int mode) { return {Step::kMode, mode}; }
const Step kCheck{Step::kCheck};
const Step kLost{Step::kLost};
const Step kReset{Step::kReset};

TEST(HoldBackTest, ATxRxHoldsBackWhileTheHubsNewestPingIsTooOld) {
  const int64_t kEdge = HoldBack::kHoldBackMs;
  const struct {
    const char* name;
    std::vector<Step> steps;
    int reported;           // device 12's mode as the driver reports it at the end
    std::vector<int> told;  // what its peer was told, in order
    int64_t due;            // when a check is due at the end; -1: none
  } cases[] = {
      {"fresh pings keep a TxRx", {Ping(0), Mode(kTx), Seen(kEdge), kCheck}, kTx, {kTx}, kEdge + 1},
      {"a ping too old holds it back",
       {Ping(0), Mode(kTx), Seen(kEdge + 1), kCheck},
       kRx,
       {kTx, kRx},
       -1},
      {"told when the check finds it, not before",
       {Ping(0), Mode(kTx), Seen(kEdge + 1)},
       kRx,
       {kTx},
       kEdge + 1},
      {"alone, nobody could replace it",
       {Ping(0, 0), Mode(kTx), Seen(5000), kCheck},
       kTx,
       {kTx},
       -1},
      {"an RxOnly has nothing to hold",
       {Ping(0), Mode(kRx), Seen(5000), kCheck},
       kRx,
       {kRx},
       kEdge + 1},
      {"a hub that never pings cannot be timed", {Mode(kTx), Seen(5000), kCheck}, kTx, {kTx}, -1},
      {"no mode from the hub yet", {Ping(0), Seen(5000), kCheck}, kNone, {}, -1},
      {"a newer ping moves the edge on",
       {Ping(0), Mode(kTx), Seen(500), Ping(500), Seen(1300), kCheck},
       kTx,
       {kTx},
       500 + kEdge + 1},
      {"an older ping moves nothing, nor its standbys",
       {Ping(500), Mode(kTx), Ping(0, 0), Seen(500 + kEdge + 1), kCheck},
       kRx,
       {kTx, kRx},
       -1},
      {"pings read late do not end the hold",
       {Ping(0), Mode(kTx), Seen(kEdge + 1), kCheck, Seen(900), Ping(250), Ping(890)},
       kRx,
       {kTx, kRx},
       -1},
      {"nor does one stamped as the hub could have replaced it",
       {Ping(0), Mode(kTx), Seen(kEdge + 1), kCheck, Seen(kFresh - 1), Ping(kFresh - 1)},
       kRx,
       {kTx, kRx},
       -1},
      {"a ping sent after the hub could have replaced it ends the hold",
       {Ping(0), Mode(kTx), Seen(kEdge + 1), kCheck, Seen(kFresh), Ping(kFresh)},
       kTx,
       {kTx, kRx, kTx},
       kFresh + kEdge + 1},
      {"the hub replaced it: its RxOnly is no news",
       {Ping(0), Mode(kTx), Seen(kEdge + 1), kCheck, Mode(kRx), Seen(kFresh), Ping(kFresh)},
       kRx,
       {kTx, kRx},
       kFresh + kEdge + 1},
      {"the hold that began unseen is found by the next ping",
       {Ping(0), Mode(kTx), Seen(kEdge + 100), Ping(kEdge + 50)},
       kRx,
       {kTx, kRx},
       -1},
      // Served by the event loop, pings that waited out a long handler are read in one go and
      // judged by when everything before them had been read.
      {"pings read after a long handler are no silence",
       {Ping(0), Mode(kTx), Ping(250), Ping(500), Ping(750), Ping(1000), Seen(1000), kCheck},
       kTx,
       {kTx},
       1000 + kEdge + 1},
      {"the same pings read as they come, late, find the hold begun",
       {Ping(0), Mode(kTx), Seen(1000), Ping(250), Ping(500), Ping(750), Ping(1000)},
       kRx,
       {kTx, kRx},
       -1},
      {"a lost connection forgets the hub's modes",
       {Ping(0), Mode(kTx), kLost, Seen(5000), kCheck},
       kNone,
       {kTx},
       -1},
      {"the peer is not told its mode again after a loss",
       {Ping(0), Mode(kTx), kLost, Mode(kTx)},
       kTx,
       {kTx},
       kEdge + 1},
      {"a new connection tells it again",
       {Ping(0), Mode(kTx), kReset, Ping(10), Mode(kTx)},
       kTx,
       {kTx, kTx},
       10 + kEdge + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldBack holdBack;
    int64_t seen = 0;
    std::vector<int> told;
    const auto retell = [&] {
      for (const HubMessage& message : holdBack.Retell(seen)) {
        EXPECT_EQ(HubMessage::kModeChanged, message.kind);
        EXPECT_EQ(kDevice, message.device);
        told.push_back(message.mode);
      }
    };
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Step::kSeen:
          seen = step.value;
          break;
        case Step::kPing:
          holdBack.NotePing(step.value, step.standbys, seen);
          retell();
          break;
        case Step::kMode:
          holdBack.NoteMode(kDevice, static_cast<int>(step.value));
          retell();
          break;
        case Step::kCheck:
          retell();
          break;
        case Step::kLost:
          holdBack.ForgetModes();
          break;
        case Step::kReset:
          holdBack.Reset();
          break;
      }
    }
    int64_t due = 0;
    EXPECT_EQ(c.due, holdBack.Due(&due) ? due - kStart : -1);
    EXPECT_EQ(c.reported, holdBack.Reported(kDevice, seen));
    EXPECT_EQ(c.told, told);
    EXPECT_EQ(kNone, holdBack.Reported(kDevice + 1, seen));
  }
}

}  // namespace
