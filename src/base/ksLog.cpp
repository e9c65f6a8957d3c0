/*
 * Builds each ksLogEvent stamped from Clock to the whole second and posts it to the one target
 * ksLog holds. The target handles it only when its pending events are processed, so the stamp is
 * the time of the call, not of the display.
 */
#include "base/ksLog.h"

#include "base/Clock.h"

wxDEFINE_EVENT(wxEVT_KSLOG, ksLogEvent);

wxIMPLEMENT_DYNAMIC_CLASS(ksLogEvent, wxEvent);

ksLogEvent::ksLogEvent() : wxEvent(0, wxEVT_NULL) {}

ksLogEvent::ksLogEvent(const wxString& device, const wxString& message, bool debug)
    : wxEvent(0, wxEVT_KSLOG), device_(device), message_(message), debug_(debug) {
  // Whole seconds of the local broken-down time.
  timestamp_ = Clock::Now();
  timestamp_.SetMillisecond(0);
}

ksLogEvent::ksLogEvent(const ksLogEvent& other)
    : wxEvent(other),
      timestamp_(other.timestamp_),
      device_(other.device_),
      message_(other.message_),
      debug_(other.debug_) {}

wxEvent* ksLogEvent::Clone() const { return new ksLogEvent(*this); }

ksLog* ksLog::Get() {
  static ksLog log;
  return &log;
}

void ksLog::Log(const wxString& device, const wxString& message, bool debug) {
  // With no target the line is dropped before any event is built.
  if (!target_) return;
  ksLogEvent event(device, message, debug);
  // AddPendingEvent queues a copy made through Clone, so the local event can go out of scope here.
  target_->AddPendingEvent(event);
}
