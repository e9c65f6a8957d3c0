/*
 * Reads the instance-state text into counts and reflects the driver mode and instance population
 * in the view. On a mode change it subscribes or unsubscribes the device's slots on the client.
 * Hooks set by the driver (reload, takeover, announce, retry timer) are called at set points in
 * these transitions. `reloadPending_` is set from outside and consumed in
 * UpdateDriverRegistration. `reloadedAsStandby_` is cleared only in OnTxRxRetryTimer.
 */
#include "shell/Resilience.h"

#include "log/LogBook.h"
#include "services/GXPClient.h"
#include "shell/DriverView.h"

InstanceCounts InstanceCounts::Parse(const wxString& text) {
  InstanceCounts counts;
  // The '\0' escape character turns escaping off, so each comma splits.
  for (const wxString& entry : wxSplit(text, ',', '\0')) {
    if (entry.length() < 4) continue;
    unsigned long workstation = 0;
    // For "102R" the first three characters give workstation 102; the last character, not
    // necessarily the fourth, picks the kind.
    const wxString digits = entry.Left(3);
    if (!digits.IsNumber() || !digits.ToULong(&workstation)) continue;
    switch (static_cast<char>(entry.Last().GetValue())) {
      case 'T':
        ++counts.txrx;
        counts.lastTxRxWorkstation = workstation;
        break;
      case 'R':
        ++counts.rxOnly;
        counts.lastRxOnlyWorkstation = workstation;
        break;
      case 'B':
        ++counts.broken;
        break;
      // Any other kind letter is skipped without being counted.
      default:
        break;
    }
  }
  return counts;
}

Resilience::Resilience(unsigned device, GXPClient* client, DriverView* view, LogBook* log,
                       wxEvtHandler* handler)
    : device_(device), client_(client), view_(view), log_(log), handler_(handler) {}

bool Resilience::IsTxRx() const { return client_->IsTxRx(device_); }

void Resilience::ShowDriverMode() {
  ViewColour colour;
  if (client_->IsTxRx(device_)) {
    colour.name = "GREEN";
    view_->SetModeIndicator("TxRx", colour);
  } else if (client_->GetDriverMode(device_) == kDriverModeJustStarted) {
    // The just-started colour is given by its parts rather than a name.
    colour.red = 180;
    colour.green = 180;
    view_->SetModeIndicator("D.J.S.", colour);
    log_->AddLog("Driver just started");
  } else {
    colour.name = "RED";
    view_->SetModeIndicator("RxOnly", colour);
    log_->AddLog("Going RxOnly");
  }
}

void Resilience::ShowInstances(const wxString& text) {
  const InstanceCounts counts = InstanceCounts::Parse(text);
  // TxRx instances are left out of the other-instance count.
  otherInstances_ = counts.rxOnly + counts.broken;
  ViewColour colour;
  wxString label;
  // Exactly one TxRx and one RxOnly make a complete pair; the label then names the other side,
  // RxOnly if this instance is TxRx or just started.
  if (counts.txrx == 1 && counts.rxOnly == 1) {
    if (client_->IsTxRx(device_) || client_->GetDriverMode(device_) == kDriverModeJustStarted) {
      label = wxString::Format("RxOnly instance running on workstation %u",
                               counts.lastRxOnlyWorkstation);
    } else {
      label =
          wxString::Format("TxRx instance running on workstation %u", counts.lastTxRxWorkstation);
    }
    colour.name = "GREY";
  } else {
    label = wxString::Format("%u TxRx, %u RxOnly, %u Broken instances", counts.txrx, counts.rxOnly,
                             counts.broken);
    colour.name = "RED";
  }
  // The raw instance text becomes the indicator's tool tip.
  view_->SetInstanceIndicator(label, text, colour);
}

void Resilience::UpdateDriverRegistration() {
  const bool txrx = client_->IsTxRx(device_);
  // True only on a change from RxOnly to TxRx, so the takeover routine runs once per transition.
  const bool takingOver = txrx && !txrx_;
  txrx_ = txrx;
  if (txrx) {
    if (takingOver) {
      log_->AddLog("Going TxRx");
      // Before anything else is handled as TxRx: the hub and the panels learn what this
      // instance applied while it stood by.
      if (takeover_) takeover_();
    }
    client_->Unregister(handler_, device_, 0, 0);
    subscribed_ = false;
  } else {
    // A standby mirrors whatever its history: every way into RxOnly subscribes again, and its
    // model is read afresh from the active instance.
    const bool subscribe = !subscribed_;
    if (subscribe) {
      client_->Register(handler_, device_, 1, 4096, false);
      subscribed_ = true;
    }
    // A reload can query the active state itself through OnConfigurationReloaded; comparing the
    // count avoids asking twice.
    const unsigned queriesBefore = queries_;
    if (reloadPending_) {
      reloadedAsStandby_ = true;
      if (reload_) reload_();
    }
    // A reload that went ahead has read the active state already (OnConfigurationReloaded).
    if (subscribe && queries_ == queriesBefore) QueryActiveState();
  }
  ShowDriverMode();
  // Grid editing follows the mode: only a TxRx instance may edit.
  view_->EnableGridEditing(client_->IsTxRx(device_));
}

void Resilience::OnConfigurationReloaded() {
  // The reload rebuilt the model from the files: a standby must mirror the active instance
  // again, or it would take over with the files' state.
  if (subscribed_ && !client_->IsTxRx(device_)) QueryActiveState();
}

void Resilience::QueryActiveState() {
  client_->InfoQuery(device_, 1, 4096, 0, false);
  ++queries_;
}

void Resilience::GoTxRx() {
  client_->SetDriverMode(device_, kDriverModeTxRx);
  UpdateDriverRegistration();
}

void Resilience::GoRxOnly() {
  client_->SetDriverMode(device_, kDriverModeRxOnly);
  UpdateDriverRegistration();
}

void Resilience::OnTxRxRetryTimer() {
  // Already TxRx: a reload done while standing by suppresses one RELOAD announcement; otherwise
  // RELOAD is announced.
  if (client_->IsTxRx(device_)) {
    log_->AddLog("Must have gone TxRx");
    if (reloadedAsStandby_) {
      reloadedAsStandby_ = false;
    } else if (announce_) {
      announce_("RELOAD");
    }
    return;
  }
  log_->AddLog("Attempt to go TxRx again");
  // Still RxOnly: asks for TxRx again and rearms the retry timer for 500 ms.
  client_->SetDriverMode(device_, kDriverModeTxRx);
  UpdateDriverRegistration();
  if (startRetry_) startRetry_(500);
}
