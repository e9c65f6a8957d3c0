/*
 * Turns crash commands from permitted workstations into timed crashes of whole networks and
 * publishes the resulting state. OnCrashCommand enables, disables, cancels, or stores a network
 * list with either an immediate start or a local time that the crash clock watches for. StartCrash
 * sends the recall and starts the step, recall-resend and release timers; each step crashes the
 * first network of networks_ and cuts it off the list. Waits longer than one timer slice go
 * through StartTowards and StillAhead, which restart the same timer until its clock deadline
 * passes.
 */
#include "crash/CrashScheduler.h"

#include <wx/timer.h>

#include <algorithm>
#include <set>

#include "base/Clock.h"
#include "base/LogText.h"
#include "base/ksLog.h"
#include "config/ConfigXml.h"
#include "config/WorkstationList.h"
#include "crash/CrashTime.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "engine/Switch.h"
#include "log/LogBook.h"
#include "regions/RegionMonitor.h"
#include "services/GXPClient.h"
#include "slots/PollState.h"
#include "slots/SlotMap.h"

namespace {

constexpr const char* kLocalFormat = "%Y-%m-%d %H:%M";

// UTC to the second with no zone suffix, stamped onto recall messages when they are sent.
wxString UtcNow() { return Clock::Now().Format("%Y-%m-%dT%H:%M:%S", wxDateTime::UTC); }

}  // namespace

CrashScheduler::CrashScheduler(unsigned device, GXPClient* client, LogBook* log,
                               RegionMonitor* regions, GridCell gridCell, const Timers& timers,
                               std::function<unsigned()> regionsTimeout)
    : device_(device),
      client_(client),
      log_(log),
      regions_(regions),
      gridCell_(std::move(gridCell)),
      timers_(timers),
      regionsTimeout_(std::move(regionsTimeout)) {}

// 0 means no service workstation, so workstation 0 is accepted only as a master.
bool CrashScheduler::MayCrash(unsigned workstation) const {
  return WorkstationList::Get()->IsMaster(workstation) ||
         (serviceWorkstation_ != 0 && workstation == serviceWorkstation_);
}

bool CrashScheduler::IsStepping() const { return timers_.step->IsRunning(); }

void CrashScheduler::OnCrashCommand(const wxString& text, unsigned workstation) {
  if (!MayCrash(workstation)) return;
  // The word matches in any case. For "CRASH:14-30:3,7" the argument is "14-30:3,7", the time is
  // "14-30" and the network list is "3,7".
  const wxString word = text.BeforeFirst(':').Upper();
  const wxString argument = text.AfterFirst(':');
  if (word == "ENABLE") {
    log_->AddLog("Workstation %d sent crash enable '%s'", workstation, EscapeForLog(argument));
    // Clearing the list drops any scheduled crash, because the clock needs a non-empty list; a
    // repeated ENABLE restarts the 45 minutes.
    networks_.clear();
    enabled_ = true;
    enableDeadline_ = Clock::Milliseconds() + kEnableMilliseconds;
    StartTowards(timers_.enable, enableDeadline_);
    PublishEnabled();
  } else if (word == "DISABLE") {
    log_->AddLog("Workstation %d sent crash disable", workstation);
    networks_.clear();
    enabled_ = false;
    // Unlike Disable, no QTR line is written.
    timers_.enable->Stop();
    PublishEnabled();
  } else if (word == "CRASH") {
    log_->AddLog("Workstation %d sent crash command '%s'", workstation, EscapeForLog(argument));
    if (!enabled_) {
      log_->AddLog("Can't crash as not enabled");
      return;
    }
    const wxString when = argument.BeforeFirst(':');
    const bool now = when.Upper() == "NOW";
    int hour = 0, minute = 0;
    if (!now && !CrashTime::ReadTimeOfDay(when, &hour, &minute)) {
      log_->AddLog("Crash time '%s' is not a time of day HH-MM; nothing scheduled",
                   EscapeForLog(when));
      return;
    }
    // Everything after the last colon becomes the list, replacing any earlier one.
    networks_ = text.AfterLast(':');
    crashWorkstation_ = workstation;
    if (now) {
      log_->AddLog("Crash NOW!");
      StartCrash();
    } else {
      // The clock crashes only while enabled_, so the time must fall within the 45 minutes that
      // Schedule restarts, unless ENABLE is sent again.
      Schedule(hour, minute);
    }
  } else if (word == "CANCEL") {
    log_->AddLog("Workstation %d decided to cancel crash time", workstation);
    networks_.clear();
    // enabled_ stays as it was.
    PublishCrashTime(wxString(), wxString());
  }
}

void CrashScheduler::StartTowards(wxTimer* timer, int64_t deadline) {
  const int64_t remaining = deadline - Clock::Milliseconds();
  // A 45-minute enable runs as slices of 20, 20 and 5 minutes; a deadline already passed gives 1
  // ms, so the handler still runs promptly.
  timer->StartOnce(static_cast<int>(std::clamp<int64_t>(remaining, 1, kLongestTimerSlice)));
}

bool CrashScheduler::StillAhead(wxTimer* timer, int64_t deadline) {
  // False once the deadline is reached, and the caller then does its deferred work.
  if (Clock::Milliseconds() >= deadline) return false;
  StartTowards(timer, deadline);
  return true;
}

void CrashScheduler::Schedule(int hour, int minute) {
  enableDeadline_ = Clock::Milliseconds() + kEnableMilliseconds;
  StartTowards(timers_.enable, enableDeadline_);
  crashTime_ = CrashTime::NextOccurrence(Clock::Now(), hour, minute);
  const wxString local = crashTime_.Format(kLocalFormat);
  log_->AddLog("Crash at %s", local);
  // Slot 9 gets the local text and slot 4096 the same moment in UTC.
  PublishCrashTime(local, crashTime_.Format("TO_RECALL:%Y-%m-%dT%H:%M:00", wxDateTime::UTC));
}

void CrashScheduler::StartCrash() {
  // Once the time has passed, the clock calls this on every tick; this guard keeps the recall and
  // the timers from starting again while the list is stepped.
  if (IsStepping()) return;
  timers_.step->StartOnce(kStepMilliseconds);
  // Marked before sending, so the resend 5 s later reaches every region still pending.
  regions_->MarkAllRecallPending();
  regions_->SendToAllRegions(RecallWord());
  // With no timeout callback the deadline is now and RELEASE follows within about 1 ms; 600
  // seconds gives a deadline 600,000 ms on, reached in one slice.
  const int64_t seconds = regionsTimeout_ ? regionsTimeout_() : 0;
  releaseDeadline_ = Clock::Milliseconds() + seconds * 1000;
  StartTowards(timers_.release, releaseDeadline_);
  // One resend only, because nothing restarts this timer.
  timers_.recallResend->StartOnce(kRecallResendMilliseconds);
}

void CrashScheduler::OnCrashStep() {
  // When the list is used up, or was empty from the start, crashing ends and crash becomes
  // disabled, with its time slots cleared.
  if (networks_.empty()) {
    enabled_ = false;
    crashWorkstation_ = 0;
    PublishEnabled();
    return;
  }
  unsigned id = 0;
  NetworkManager* manager = NetworkManager::Get();
  // An item that is not a number, or names no network, is skipped but still costs a step.
  if (ConfigXml::ParseUnsigned(networks_.BeforeFirst(','), &id)) {
    if (const Network* network = manager->FindNetwork(id)) {
      for (const auto& [position, platform] : network->GetPlatforms()) {
        for (const auto& [switchId, theSwitch] : platform->GetSwitches()) {
          // Each switch of each platform of the network, credited to the workstation that sent
          // CRASH.
          manager->Crash(theSwitch->GetSlot() / 10, crashWorkstation_);
        }
      }
    }
  }
  // "3,7" becomes "7" and then "": two networks take three steps, the last of which ends the
  // crash.
  networks_ = networks_.AfterFirst(',');
  timers_.step->StartOnce(kStepMilliseconds);
}

void CrashScheduler::OnCrashClock() {
  const wxDateTime now = Clock::Now();
  // While the list is stepped, StartCrash returns at once; the emptied list then stops any further
  // start.
  if (enabled_ && !networks_.empty() && crashTime_.IsValid() && !(now < crashTime_)) {
    ksLog::Get()->Log("QTR-Time", "It's time to crash!!");
    StartCrash();
    return;
  }
  // No heartbeat is sent on the tick that starts a crash.
  SendHeartbeatIfDue(now);
}

bool CrashScheduler::IsCrashTimeArmed() const {
  return enabled_ && !networks_.empty() && crashTime_.IsValid();
}

int CrashScheduler::UntilNextHeartbeat(const wxDateTime& now) {
  // At second 20.3 of the minute this is 5,300, so the clock is due in 24,750 ms, at second 45.05.
  const int sinceMark = ((now.GetSecond() + 15) % 30) * 1000 + now.GetMillisecond();
  // A little past the mark, well inside the two seconds a heartbeat may still go.
  return 30000 - sinceMark + 50;
}

// Every 30 s, at the local seconds 15 and 45. A tick that comes late (the loop was busy, or the
// timer drifted past the second) still sends the heartbeat of that half-minute, and never twice.
void CrashScheduler::SendHeartbeatIfDue(const wxDateTime& now) {
  const int second = now.GetSecond();
  // Milliseconds since the last :15 or :45 mark; at second 47.2 this is 2,200, too late for that
  // mark.
  const int sinceMark = ((second + 15) % 30) * 1000 + now.GetMillisecond();
  const wxLongLong mark = now.GetValue() - sinceMark;
  // Ticks at seconds 45.8 and 46.8 share one mark, so only the first of them sends.
  if (sinceMark >= 2000 || mark == lastHeartbeat_) return;
  lastHeartbeat_ = mark;
  regions_->SendToAllRegions("TEST");
}

void CrashScheduler::OnCrashEnableExpired() {
  // Before the deadline this only starts the next slice.
  if (!StillAhead(timers_.enable, enableDeadline_)) Disable();
}

void CrashScheduler::Disable() {
  enabled_ = false;
  ksLog::Get()->Log("QTR", "Crash is now disabled");
  PublishEnabled();
}

void CrashScheduler::OnRecallResend() {
  // Stamped at resend time, not at the time of the first recall.
  const wxString message = RecallWord() + ":" + UtcNow();
  // A copy: sending does not change the set, but the set is not ours.
  const std::set<unsigned> pending = regions_->GetRecallPending();
  for (unsigned slot : pending) regions_->SendToRegion(slot, message);
}

void CrashScheduler::OnRelease() {
  // Every region is released once the deadline has passed; earlier expiries only start the next
  // slice.
  if (!StillAhead(timers_.release, releaseDeadline_)) regions_->SendToAllRegions("RELEASE");
}

void CrashScheduler::OnRegionTestCommand(const wxString& argument) {
  const wxString kind = argument.BeforeFirst(':');
  if (kind == "TO_RECALL") {
    // "TO_RECALL:2024-05-01T14:30:00" shows as "2024-05-01 14:30".
    const int first = argument.Find(':');
    const int last = argument.Find(':', true);
    wxString local = last > first ? argument.Mid(first + 1, last - first - 1) : wxString();
    local.Replace("T", " ");
    Publish(RecallTimeSlot, argument);
    Publish(CrashTimeSlot, local);
    return;
  }
  if (kind == "CANCEL") {
    Publish(RecallTimeSlot, wxString());
    Publish(CrashTimeSlot, wxString());
    return;
  }
  // Any other kind, such as "RECALL:3,12", sends "RECALL:" plus the UTC time to slots 3 and 12;
  // pieces that are not numbers are skipped. Here the kind matches case-sensitively.
  const wxString message = kind + ":" + UtcNow();
  for (const wxString& piece : wxSplit(argument.AfterFirst(':'), ',', '\0')) {
    unsigned slot = 0;
    if (ConfigXml::ParseUnsigned(piece, &slot)) regions_->SendToRegion(slot, message);
  }
  if (kind == "RECALL" || kind == "TEST_RECALL") {
    Publish(RecallTimeSlot, wxString());
    Publish(CrashTimeSlot, wxString());
  }
}

void CrashScheduler::PublishEnabled() {
  // Enabling and disabling both empty the time slots.
  Publish(CrashEnabledSlot, enabled_ ? "1" : "0");
  PublishCrashTime(wxString(), wxString());
  if (gridCell_) gridCell_(CrashEnabledSlot, 1, enabled_ ? "1" : "0");
}

void CrashScheduler::PublishCrashTime(const wxString& local, const wxString& recall) {
  Publish(CrashTimeSlot, local);
  Publish(RecallTimeSlot, recall);
  // Kept so that ShowGridRows can rewrite the slot 9 row after a grid refill.
  shownCrashTime_ = local;
  if (gridCell_) gridCell_(CrashTimeSlot, 1, local);
}

void CrashScheduler::ShowGridRows() {
  if (!gridCell_) return;
  gridCell_(CrashEnabledSlot, 1, enabled_ ? "1" : "0");
  gridCell_(CrashTimeSlot, 1, shownCrashTime_);
}

void CrashScheduler::FillPollState(PollState* state) const {
  state->crashEnabled = enabled_;
  // Copied as it is; CANCEL does not invalidate it.
  state->crashTime = crashTime_;
  state->regionTestMode = regionTestMode_;
  // Polls only ask whether the list is empty: an item that names no number counts as 0.
  state->crashNetworks.clear();
  if (networks_.empty()) return;
  for (const wxString& item : wxSplit(networks_, ',', '\0')) {
    unsigned id = 0;
    // "3,x,7" gives {0, 3, 7}.
    state->crashNetworks.insert(ConfigXml::ParseUnsigned(item, &id) ? id : 0);
  }
}

void CrashScheduler::Publish(unsigned slot, const wxString& text) {
  // Always to this scheduler's own device.
  client_->SendInfoTally(device_, slot, text, 0, true, true);
}
