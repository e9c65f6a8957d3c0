/*
 * Acts on text written into the master command slot and the compare result slot. OnMasterCommand
 * echoes every command to the announce slot, checks the sender through the isMaster hook, and
 * splits the text at its first ':' into a word and an argument. The argument goes to one private
 * editor, which parses it, changes the NetworkManager or WorkstationList singletons, shows the new
 * values through the gridCell hook and logs a line. The saveStateFile hook follows PLATFORM,
 * SUSTAIN, WS and PIN.
 */
#include "protocol/MasterCommands.h"

#include <wx/arrstr.h>

#include <climits>

#include "base/LogText.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/WorkstationList.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "log/LogBook.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"
#include "slots/SlotMap.h"

namespace {

// The highest platform source index and switch number a master command may name.
constexpr unsigned kLastPlatformIndex = 99;
constexpr unsigned kLastSustainSwitch = 1000;

}  // namespace

MasterCommands::MasterCommands(unsigned device, GXPClient* client, LogBook* log, Hooks hooks)
    : device_(device), client_(client), log_(log), hooks_(std::move(hooks)) {}

void MasterCommands::OnMasterCommand(const wxString& text, unsigned workstation) {
  // Appended, not formatted: a NUL in the text would end a formatted copy there.
  Publish(AnnounceSlot, wxString::Format("[%03u] ", workstation) + text);
  // An empty isMaster hook refuses every sender, and the echo above has gone out either way.
  if (!hooks_.isMaster || !hooks_.isMaster(workstation)) {
    log_->AddLog("Workstation %d sent master command '%s' but is not a master workstation",
                 workstation, EscapeForLog(text));
    return;
  }
  log_->AddLog("Workstation %d sent master command '%s'", workstation, EscapeForLog(text));
  // A text with no ':' is all word with an empty argument, so "RELOAD" works alone while
  // "PLATFORM" alone fails its parse.
  const wxString word = text.BeforeFirst(':');
  const wxString argument = text.AfterFirst(':');
  if (word == "PLATFORM" || word == "SUSTAIN" || word == "WS" || word == "PIN") {
    if (word == "PLATFORM") {
      EditPlatformSource(argument);
    } else if (word == "SUSTAIN") {
      SetSustainingSource(argument);
    } else if (word == "WS") {
      SetWorkstationNetworks(argument);
    } else {
      SetNetworkPin(argument);
    }
    // The state file is saved after these four words even when the editor refused the argument and
    // returned early.
    if (hooks_.saveStateFile) hooks_.saveStateFile();
  } else if (word == "RELOAD") {
    log_->AddLog("Workstation %d asked for configuration to be reloaded", workstation);
    if (hooks_.reload) hooks_.reload();
  } else if (word == "RELOAD_STUDIOS") {
    log_->AddLog("Workstation %d asked studio panels to reload their configuration", workstation);
    // Studio panels read the announce slot.
    client_->InfoWrite(device_, AnnounceSlot, "RELOAD_STUDIOS", false);
  } else if (word == "CRASH_TEST") {
    SetRegionTestMode(argument, workstation);
  } else if (word == "REGION_TEST") {
    if (hooks_.regionTest) hooks_.regionTest(argument);
  } else {
    log_->AddLog("Workstation %d sent master command '%s'. Type error", workstation,
                 EscapeForLog(text));
  }
}

// The argument is "index=list:remainder": "5=12,14:x" edits slot PlatformSourceSlot + 5 with list
// "12,14" and remainder "x". An index that is unreadable or above 99 returns with no log line.
// Every list piece must name an existing source, or the whole edit is refused before anything
// changes. An empty list is accepted and shows no names.
void MasterCommands::EditPlatformSource(const wxString& argument) {
  unsigned index = 0;
  if (!ConfigXml::ParseUnsigned(argument.BeforeFirst('='), &index) || index > kLastPlatformIndex) {
    return;
  }
  const unsigned slot = PlatformSourceSlot + index;
  const wxString list = argument.AfterFirst('=').BeforeFirst(':');
  const wxString remainder = argument.AfterFirst(':');
  wxString names;
  if (!list.empty()) {
    for (const wxString& piece : wxSplit(list, ',', '\0')) {
      unsigned number = 0;
      // Numbers above INT_MAX are refused here, so the cast to int cannot turn one negative.
      const Source* source =
          ConfigXml::ParseUnsigned(piece, &number) && number <= static_cast<unsigned>(INT_MAX)
              ? SourceList::Get()->Find(static_cast<int>(number))
              : nullptr;
      if (!source) {
        log_->AddLog("Attempt to edit platform source %04d. Parse error in '%s'", slot,
                     EscapeForLog(list));
        return;
      }
      if (!names.empty()) names += ", ";
      names += source->GetName();
    }
  }
  log_->AddLog("Platform source %04d has been edited. New switch sources are %s:%s", slot,
               EscapeForLog(list), EscapeForLog(remainder));
  // The stored value joins list and remainder again with ':'. ApplySlotValue makes the same call
  // with true for mirrored or loaded text.
  NetworkManager::Get()->SetPlatformSource(index, list + ":" + remainder, false);
  // Column 1 shows the value as the manager reads the slot back, and column 2 shows the source
  // names in list order.
  GridCell(slot, 1, NetworkManager::Get()->GetSlotValue(slot));
  GridCell(slot, 2, names);
}

// The argument is "switch=source", both plain unsigned numbers: "12=40" makes source 40 the
// sustaining source of switch 12. The switch limit keeps number * 10 well inside unsigned, and the
// source limit keeps the int cast non-negative.
void MasterCommands::SetSustainingSource(const wxString& argument) {
  unsigned number = 0, sourceNumber = 0;
  if (!ConfigXml::ParseUnsigned(argument.BeforeFirst('='), &number) ||
      !ConfigXml::ParseUnsigned(argument.AfterFirst('='), &sourceNumber) ||
      number > kLastSustainSwitch || sourceNumber > static_cast<unsigned>(INT_MAX)) {
    log_->AddLog("Unable to set sustaining source. Parse error '%s'", EscapeForLog(argument));
    return;
  }
  const int sourceId = static_cast<int>(sourceNumber);
  const Source* source = SourceList::Get()->Find(sourceId);
  if (!source) {
    log_->AddLog("Unable to set sustaining source for switch %d. Source %d does not exist", number,
                 sourceId);
    return;
  }
  // The manager answers 1 on success, 0 when the switch is unknown, and any other value for an
  // invalid type. Only success touches the grid.
  switch (NetworkManager::Get()->SetSustainingSource(number, sourceId, source->GetSwitchType(),
                                                     false)) {
    case 1: {
      // Each switch owns ten slots from number * 10, so switch 12 shows in row 120 +
      // kSustainingSource.
      const unsigned slot = number * 10 + SwitchSlot::kSustainingSource;
      GridCell(slot, 1, wxString::Format("%d", sourceId));
      GridCell(slot, 2, source->GetName());
      log_->AddLog("Source %d set as sustaining source for switch %d", sourceId, number);
      break;
    }
    case 0:
      log_->AddLog("Unable to set sustaining source %d for switch %d - switch not found", sourceId,
                   number);
      break;
    default:
      log_->AddLog("Unable to set sustaining source %d for switch %d - invalid type", sourceId,
                   number);
      break;
  }
}

// The argument is "workstation=networks". The networks text goes whole to
// WorkstationList::SetNetworks, which judges it.
void MasterCommands::SetWorkstationNetworks(const wxString& argument) {
  unsigned workstation = 0;
  if (!ConfigXml::ParseUnsigned(argument.BeforeFirst('='), &workstation)) {
    log_->AddLog("Command incorrect '%s'", EscapeForLog(argument));
    return;
  }
  const wxString networks = argument.AfterFirst('=');
  WorkstationList* list = WorkstationList::Get();
  // This is worked out before SetNetworks so the refusal below can tell an unknown workstation
  // from a refused list. A master counts as unknown here.
  const bool exists = !list->IsMaster(workstation) && list->Find(workstation);
  if (!list->SetNetworks(workstation, networks, device_)) {
    // A refused list (an item out of range, too many numbers) has its own line already.
    if (!exists) log_->AddLog("Workstation %d does not exist on the system", workstation);
    return;
  }
  // Row kNetworksSlotBase + workstation gets the workstation's name in column 0 and the networks
  // text as sent in column 1.
  const unsigned slot = WorkstationList::kNetworksSlotBase + workstation;
  GridCell(slot, 0, ksWorkstations::Get()->GetWorkstationName(workstation));
  GridCell(slot, 1, networks);
  log_->AddLog("Workstation %d can now control networks %s", workstation, EscapeForLog(networks));
}

// The argument is "network=pin". The PIN text is stored as sent, and the manager's false means the
// network id is unknown.
void MasterCommands::SetNetworkPin(const wxString& argument) {
  unsigned id = 0;
  if (!ConfigXml::ParseUnsigned(argument.BeforeFirst('='), &id)) {
    log_->AddLog("Command incorrect '%s'", EscapeForLog(argument));
    return;
  }
  const wxString pin = argument.AfterFirst('=');
  NetworkManager* manager = NetworkManager::Get();
  if (!manager->SetNetworkPin(id, pin)) {
    log_->AddLog("Network %d not found", id);
    return;
  }
  const Network* network = manager->FindNetwork(id);
  const wxString name = network ? network->GetName() : wxString();
  GridCell(NetworkPinSlot + id, 0, name);
  GridCell(NetworkPinSlot + id, 1, pin);
  log_->AddLog("Network %d '%s' pin changed to '%s'", id, EscapeForLog(name), EscapeForLog(pin));
}

// Only exactly "1" or "0" is acted on; anything else returns silently. The hook runs before the
// argument is published in RegionTestModeSlot, which Answer also serves from PollState.
void MasterCommands::SetRegionTestMode(const wxString& argument, unsigned workstation) {
  if (argument != "1" && argument != "0") return;
  const bool on = argument == "1";
  if (on) {
    log_->AddLog("Workstation %d has put Region obit crashing in test mode", workstation);
  } else {
    log_->AddLog("Workstation %d has put Region obit crashing in non-test mode", workstation);
  }
  if (hooks_.setRegionTestMode) hooks_.setRegionTestMode(on);
  Publish(RegionTestModeSlot, argument);
}

// The text is "RESULT:switch": "OK:12" stores "OK" as switch 12's compare text and, when the
// manager accepts it, shows it in row 120 + kCompareText. The text is logged before parsing, so an
// unreadable switch number still leaves a line. RECOMPARE asks the manager to compare that switch
// again instead.
void MasterCommands::OnCompareResult(const wxString& text) {
  log_->AddLog("Comparision updated %s", EscapeForLog(text));
  unsigned number = 0;
  if (!ConfigXml::ParseUnsigned(text.AfterFirst(':'), &number)) return;
  const wxString result = text.BeforeFirst(':');
  NetworkManager* manager = NetworkManager::Get();
  if (result == "RECOMPARE") {
    log_->AddLog("Recompare requested");
    manager->Recompare(number);
    return;
  }
  // A number beyond the switch slots names no switch: nothing to store or show.
  if (manager->SetCompareText(number, result)) {
    GridCell(number * 10 + SwitchSlot::kCompareText, 1, result);
  }
}

// The tally is sent to workstation 0, the address PublishTakeover uses for everyone.
void MasterCommands::Publish(unsigned slot, const wxString& text) {
  client_->SendInfoTally(device_, slot, text, 0, true, true);
}

void MasterCommands::GridCell(unsigned slot, int column, const wxString& text) {
  if (hooks_.gridCell) hooks_.gridCell(slot, column, text);
}
