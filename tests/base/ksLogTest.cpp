/*
 * Checks how ksLog hands lines to its target. Without a target a line is dropped, not kept for a
 * later target; with one it is queued and reaches the handler only when events are processed, in
 * posting order, as device, ":  " and message. ksLogEvent's copy and its creation by class name
 * are checked too. TearDown clears the target and releases the clock so no test sees another's
 * state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/ksLog.h"
#include "support/TestFolder.h"

namespace {

// Records each delivered event as device, ":  " and message, the form the tests compare.
class Recorder : public wxEvtHandler {
 public:
  Recorder() { Bind(wxEVT_KSLOG, &Recorder::OnLog, this); }
  std::vector<wxString> lines;

 private:
  void OnLog(ksLogEvent& event) { lines.push_back(event.GetDevice() + ":  " + event.GetMessage()); }
};

class ksLogTest : public testing::Test {
 protected:
  void TearDown() override {
    ksLog::Get()->SetTarget(nullptr);
    Clock::Release();
  }
};

TEST_F(ksLogTest, WithoutTargetNothingIsQueuedOrShownLater) {
  Recorder recorder;
  ksLog::Get()->Log("QTR", "lost");
  ksLog::Get()->SetTarget(&recorder);
  ProcessEvents();
  EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(ksLogTest, LinesArriveAfterTheHandlerInPostingOrder) {
  Recorder recorder;
  ksLog::Get()->SetTarget(&recorder);
  ksLog::Get()->Log("NetworkManager", "first");
  // An empty device still gets the separator, and the percent sign must come through unchanged.
  ksLog::Get()->Log("", "second 100%");
  EXPECT_TRUE(recorder.lines.empty());  // queued, not delivered at once
  ProcessEvents();
  EXPECT_EQ((std::vector<wxString>{"NetworkManager:  first", ":  second 100%"}), recorder.lines);
}

TEST_F(ksLogTest, CloneAndCreationByName) {
  // The clock is fixed with 750 ms, so the millisecond check below shows the event timestamp drops
  // them.
  Clock::SetNow(wxDateTime(4, wxDateTime::Mar, 2011, 10, 22, 5, 750));
  const ksLogEvent event("Regions", "North responding again", false);
  std::unique_ptr<wxEvent> copy(event.Clone());
  const auto* clone = dynamic_cast<ksLogEvent*>(copy.get());
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(wxEVT_KSLOG, clone->GetEventType());
  EXPECT_EQ(0, clone->GetId());
  EXPECT_EQ(event.GetTimestamp(), clone->GetTimestamp());
  EXPECT_EQ(0, clone->GetTimestamp().GetMillisecond());
  EXPECT_EQ("Regions", clone->GetDevice());
  EXPECT_EQ("North responding again", clone->GetMessage());
  EXPECT_FALSE(clone->IsDebug());

  std::unique_ptr<wxObject> made(wxCreateDynamicObject("ksLogEvent"));
  const auto* blank = dynamic_cast<ksLogEvent*>(made.get());
  ASSERT_NE(nullptr, blank);
  // An event created by class name is blank: no event type, an invalid timestamp, an empty device.
  EXPECT_EQ(wxEVT_NULL, blank->GetEventType());
  EXPECT_FALSE(blank->GetTimestamp().IsValid());
  EXPECT_TRUE(blank->GetDevice().empty());
}

}  // namespace
