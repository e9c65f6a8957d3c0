// What a configuration reload needs from the driver around it: its resilience state, the
// network manager's handover state, and the views and timers to rebuild and restart.
#pragma once

#include <wx/string.h>

class ReloadHost {
 public:
  virtual ~ReloadHost() = default;

  // Whether this instance is the active (TxRx) one for the device.
  virtual bool IsTxRx() = 0;
  // Other instances of the device, receive-only or broken.
  virtual unsigned GetOtherInstanceCount() = 0;
  // Whether any switch is being offered or requested.
  virtual bool IsHandoverPending() = 0;
  // Set by a reload that has to wait, cleared by one that goes ahead.
  virtual void SetReloadPending(bool pending) = 0;

  // Removes the network pages (the log, configuration and data pages stay).
  virtual void RemoveNetworkViews() = 0;
  // Registers the driver again as a network-manager listener, which the reload forgot.
  virtual void ListenToNetworkManager() = 0;
  virtual void LoadStateFile() = 0;
  virtual void PopulateTree() = 0;
  virtual void PopulateGrid() = 0;
  virtual void CreateNetworkViews() = 0;
  // One shot, `milliseconds` from now.
  virtual void StartTxRxRetryTimer(unsigned milliseconds) = 0;
  // Publishes `text` in `slot` of the device, to every workstation.
  virtual void PublishSlot(unsigned slot, const wxString& text) = 0;
};
