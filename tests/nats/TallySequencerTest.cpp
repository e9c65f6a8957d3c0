// A subscriber's ordering of fenced tallies: each case feeds messages (term, number) and replay
// answers, and checks what is handed on, what is asked for again and what is counted lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nats/TallySequencer.h"

namespace {

constexpr unsigned kDevice = 12;

// A message whose one tally's text names its term and number: "E.S".
HubFrame Frame(uint64_t epoch, uint64_t seq) {
  HubFrame frame;
  frame.type = HubFrame::kSlotChanged;
  frame.device = kDevice;
  frame.tallies.push_back({210, std::to_string(epoch) + "." + std::to_string(seq)});
  return frame;
}

class TallySequencerTest : public testing::Test {
 protected:
  void Message(uint64_t epoch, uint64_t seq, int64_t now = 0) {
    sequencer_.OnMessage(kDevice, 0, {epoch, seq}, Frame(epoch, seq), now, &out_);
  }
  void Replay(std::vector<std::pair<uint64_t, uint64_t>> messages, bool last, int64_t now = 0) {
    std::vector<std::pair<nats_wire::Fence, HubFrame>> replay;
    for (const auto& [epoch, seq] : messages) replay.push_back({{epoch, seq}, Frame(epoch, seq)});
    sequencer_.OnReplay(kDevice, 0, std::move(replay), last, now, &out_);
  }
  // What was handed on since the last call, as "E.S" texts.
  std::vector<std::string> Delivered() {
    std::vector<std::string> texts;
    for (const HubFrame& frame : out_.deliver) texts.push_back(frame.tallies[0].utf8);
    out_.deliver.clear();
    return texts;
  }
  // The first number asked for since the last call (0: none).
  uint64_t Asked() {
    const uint64_t from = out_.ask.empty() ? 0 : out_.ask.front().request.from;
    out_.ask.clear();
    return from;
  }

  TallySequencer sequencer_;
  TallySequencer::Output out_;
};

using Texts = std::vector<std::string>;

TEST_F(TallySequencerTest, InOrderPassesDuplicatesAndEarlierTermsDrop) {
  Message(5, 17);  // whatever a new subscriber sees first
  Message(5, 18);
  Message(5, 18);  // seen already
  Message(4, 19);  // a TxRx that has been replaced
  EXPECT_EQ((Texts{"5.17", "5.18"}), Delivered());
  EXPECT_EQ(0u, Asked());
}

TEST_F(TallySequencerTest, GapIsHeldAskedForAndFilledInOrder) {
  Message(5, 1);
  Message(5, 4);
  Message(5, 5);
  EXPECT_EQ((Texts{"5.1"}), Delivered());
  EXPECT_EQ(2u, Asked());
  // The replay overlaps what is held: nothing twice, all in order.
  Replay({{5, 2}, {5, 3}, {5, 4}}, true);
  EXPECT_EQ((Texts{"5.2", "5.3", "5.4", "5.5"}), Delivered());
  EXPECT_EQ(0u, out_.lost);
}

TEST_F(TallySequencerTest, WhatTheTxRxNoLongerKeepsIsCountedLost) {
  Message(5, 1);
  Message(5, 6);
  EXPECT_EQ(2u, Asked());
  Replay({{5, 4}, {5, 5}, {5, 6}}, true);
  EXPECT_EQ((Texts{"5.1", "5.4", "5.5", "5.6"}), Delivered());
  EXPECT_EQ(2u, out_.lost);
}

TEST_F(TallySequencerTest, NoAnswerInTimeGivesUpAndGoesOn) {
  Message(5, 1, 0);
  Message(5, 3, 0);
  EXPECT_EQ(2u, Asked());
  sequencer_.OnTick(TallySequencer::kWaitMs - 1, &out_);
  EXPECT_EQ((Texts{"5.1"}), Delivered());
  sequencer_.OnTick(TallySequencer::kWaitMs, &out_);
  EXPECT_EQ((Texts{"5.3"}), Delivered());
  EXPECT_EQ(1u, out_.lost);
  Message(5, 4);
  EXPECT_EQ((Texts{"5.4"}), Delivered());
}

TEST_F(TallySequencerTest, NewTermCountsFromOneAndAsksForItsStart) {
  Message(5, 9);
  Message(6, 3);  // the new TxRx's first two went missing
  EXPECT_EQ((Texts{"5.9"}), Delivered());
  EXPECT_EQ(1u, Asked());
  Replay({{6, 1}, {6, 2}, {6, 3}}, true);
  EXPECT_EQ((Texts{"6.1", "6.2", "6.3"}), Delivered());
}

TEST_F(TallySequencerTest, AfterReconnectingEveryStreamAsksAndAPartAnswerAsksOn) {
  Message(5, 1);
  Delivered();
  sequencer_.OnReconnected(0, &out_);
  EXPECT_EQ(2u, Asked());
  Replay({{5, 2}, {5, 3}}, false);  // more than one answer holds
  EXPECT_EQ((Texts{"5.2", "5.3"}), Delivered());
  EXPECT_EQ(4u, Asked());
  Replay({}, true);
  Message(5, 4);
  EXPECT_EQ((Texts{"5.4"}), Delivered());
  EXPECT_EQ(0u, out_.lost);
}

TEST_F(TallySequencerTest, TooManyHeldGiveUpRatherThanGrow) {
  Message(5, 1);
  for (uint64_t seq = 3; seq < 3 + TallySequencer::kMaxHeld + 1; ++seq) Message(5, seq);
  EXPECT_EQ(1u + TallySequencer::kMaxHeld + 1, Delivered().size());
  EXPECT_EQ(1u, out_.lost);
}

TEST_F(TallySequencerTest, ForgottenDeviceStartsAfresh) {
  Message(5, 1);
  sequencer_.Forget(kDevice);
  Message(5, 7);
  EXPECT_EQ((Texts{"5.1", "5.7"}), Delivered());
  EXPECT_EQ(0u, Asked());
}

}  // namespace
