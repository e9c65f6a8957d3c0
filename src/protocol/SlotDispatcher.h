// The device's slots as the hub delivers them: dispatch of written slots to their handlers,
// mirroring of the active instance's tallies on a standby instance, and answers to polls and
// queries.
#pragma once

#include <wx/string.h>

#include <functional>

#include "protocol/TakeoverSync.h"
#include "slots/PollState.h"
#include "slots/SlotMap.h"

class GXPClient;
class LogBook;
class wxNIEvent;

class SlotDispatcher {
 public:
  using TextHandler = std::function<void(const wxString& text, unsigned workstation)>;

  // Handlers of the written slots and of what mirroring needs; any may be left empty.
  struct Handlers {
    TextHandler masterCommand;                                        // slot 1
    TextHandler switchCommand;                                        // slot 2
    TextHandler crashCommand;                                         // slot 7
    std::function<void(const wxString& text)> compareResult;          // slot 3
    std::function<void(unsigned slot, const wxString& text)> region;  // 4001..4094
    std::function<void()> afterSwitchCommand;                         // a pending reload runs here
    std::function<void(const wxString& text)> instanceStates;
    std::function<void(unsigned number)> switchMirrored;  // refresh the switch's grid rows
    // The driver's status slots (CommandsRefusedSlot..LastRouterStatusSlot): a poll answer
    // (false: not answered), and a tally of the active instance mirrored on a standby.
    std::function<bool(unsigned slot, wxString* text)> statusAnswer;
    std::function<void(unsigned slot, const wxString& text)> statusMirrored;
  };

  // None of the pointers is owned.
  SlotDispatcher(unsigned device, unsigned internalDevice, GXPClient* client, LogBook* log,
                 const PollState* state, Handlers handlers);

  void SetInternalDevice(unsigned internalDevice) { internalDevice_ = internalDevice; }

  void OnSlotWritten(const wxNIEvent& event);
  void OnSlotChanged(const wxNIEvent& event);
  void OnPoll(const wxNIEvent& event);
  // Applies one slot text to the local model without publishing (`mirror`: from the active
  // instance; otherwise from the state file, where only settings take effect).
  void ApplySlotValue(unsigned slot, const wxString& text, bool mirror);

  // The answer of one slot; false when the slot is not answered at all.
  bool Answer(unsigned slot, wxString* text) const;

  // This instance has just become TxRx: publishes every model slot whose value differs from
  // what it last mirrored (commands it applied while standing by), in one batch. Returns how
  // many slots went.
  size_t PublishTakeover();

 private:
  unsigned device_;
  unsigned internalDevice_;
  GXPClient* client_;
  LogBook* log_;
  const PollState* state_;
  Handlers handlers_;
  TakeoverSync takeover_;
};
