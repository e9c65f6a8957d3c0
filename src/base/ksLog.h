// The process-wide tagged log front end. Parts of the system without a reference to the driver
// log through ksLog::Log; each call posts a ksLogEvent to the one target, which turns it into a
// time-stamped line after the current handler returns.
#pragma once

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/string.h>

// Derives from wxEvent: wxCommandEvent belongs to the GUI library, which the core does not link.
class ksLogEvent : public wxEvent {
 public:
  // Creation by class name: null type, invalid date, empty texts.
  ksLogEvent();
  ksLogEvent(const wxString& device, const wxString& message, bool debug);
  ksLogEvent(const ksLogEvent& other);

  wxEvent* Clone() const override;

  const wxDateTime& GetTimestamp() const { return timestamp_; }
  const wxString& GetDevice() const { return device_; }
  const wxString& GetMessage() const { return message_; }
  bool IsDebug() const { return debug_; }

 private:
  wxDateTime timestamp_;
  wxString device_;
  wxString message_;
  bool debug_ = false;

  wxDECLARE_DYNAMIC_CLASS(ksLogEvent);
};

wxDECLARE_EVENT(wxEVT_KSLOG, ksLogEvent);

class ksLog {
 public:
  static ksLog* Get();

  // `target` is not owned; null switches delivery off.
  void SetTarget(wxEvtHandler* target) { target_ = target; }
  wxEvtHandler* GetTarget() const { return target_; }

  // Posts a line tagged `device`; lost when no target is set.
  void Log(const wxString& device, const wxString& message, bool debug = false);

 private:
  ksLog() = default;
  wxEvtHandler* target_ = nullptr;
};
