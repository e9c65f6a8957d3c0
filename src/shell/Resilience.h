// TxRx and RxOnly: shows the driver mode and the population of instances of this device, and
// keeps the subscription that lets an RxOnly instance mirror the device's slots.
#pragma once

#include <wx/string.h>

#include <functional>

class DriverView;
class GXPClient;
class LogBook;
class wxEvtHandler;

// The counts read from an instance-state text ("101T,102R,103B").
struct InstanceCounts {
  unsigned txrx = 0, rxOnly = 0, broken = 0;
  unsigned lastTxRxWorkstation = 0, lastRxOnlyWorkstation = 0;

  // Entries shorter than four characters or without a three-digit workstation are ignored.
  static InstanceCounts Parse(const wxString& text);
};

class Resilience {
 public:
  // None of the pointers is owned. `handler` is the driver's event handler (subscriptions).
  Resilience(unsigned device, GXPClient* client, DriverView* view, LogBook* log,
             wxEvtHandler* handler);

  // Runs the reload procedure; set by the driver once configuration loading exists.
  void SetReloadRoutine(std::function<void()> reload) { reload_ = std::move(reload); }
  // Starts the one-shot TxRxRetryTimer for the given milliseconds.
  void SetRetryTimerStarter(std::function<void(int)> start) { startRetry_ = std::move(start); }
  // Publishes what changed in the model while this instance stood by; runs on becoming TxRx.
  void SetTakeoverRoutine(std::function<void()> takeover) { takeover_ = std::move(takeover); }
  // Publishes a text in the announce slot.
  void SetAnnouncer(std::function<void(const wxString&)> announce) {
    announce_ = std::move(announce);
  }

  void ShowDriverMode();
  void ShowInstances(const wxString& text);
  // TxRx: says so when it was not, publishes what changed while standing by and drops the
  // device's subscription. RxOnly: subscribes slots 1..4096 when not
  // subscribed (and then reads the active instance's values), and runs a pending reload.
  void UpdateDriverRegistration();
  // After every configuration reload that went ahead: a subscribed standby reads the active
  // instance's values again.
  void OnConfigurationReloaded();
  void GoTxRx();
  void GoRxOnly();
  void OnTxRxRetryTimer();

  bool IsTxRx() const;
  unsigned GetOtherInstanceCount() const { return otherInstances_; }
  bool IsReloadPending() const { return reloadPending_; }
  void SetReloadPending(bool pending) { reloadPending_ = pending; }
  bool IsReloadedAsStandby() const { return reloadedAsStandby_; }

 private:
  // Reads every slot of the device from the active instance (answers arrive as slot changes).
  void QueryActiveState();

  unsigned device_;
  GXPClient* client_;
  DriverView* view_;
  LogBook* log_;
  wxEvtHandler* handler_;
  bool subscribed_ = false;
  bool txrx_ = false;     // TxRx when the registration was last updated
  unsigned queries_ = 0;  // counts QueryActiveState calls
  unsigned otherInstances_ = 0;
  bool reloadPending_ = false;
  bool reloadedAsStandby_ = false;
  std::function<void()> reload_;
  std::function<void()> takeover_;
  std::function<void(int)> startRetry_;
  std::function<void(const wxString&)> announce_;
};
