/*
 * Parses a switch command and runs it on NetworkManager. Text before a backquote is the command,
 * and the number after it is a tarvin; a tarvin member acts in the tarvin's name. Every switch in
 * the set must belong to a network, and all to one network except for SNATCHBACK. A non-master
 * must be allowed that network. CONNECT pairs switches with sources, other words call the manager
 * once per switch, and each refusal calls Refused once.
 */
#include "protocol/SwitchCommandParser.h"

#include <wx/wxcrt.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "base/LogText.h"
#include "base/ksLog.h"
#include "config/Workstation.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "log/LogBook.h"

namespace {

// A whole decimal number from `lowest` to `highest`: optional leading white space, a sign only
// where `lowest` is negative, digits, nothing after. Every character counts, so a NUL inside
// the text or a number that does not fit is malformed like any other, never cut or narrowed.
bool ReadNumber(const wxString& text, int64_t lowest, int64_t highest, int64_t* value) {
  // Take "  -12" with a negative lowest: the spaces are skipped, the sign is read, and digits 1
  // and 2 give 12, so the result is -12. The limit check after each digit keeps number at most the
  // limit before the next multiply, so the int64 never overflows.
  size_t at = 0;
  while (at < text.length() && wxIsspace(text[at])) ++at;
  bool negative = false;
  if (lowest < 0 && at < text.length() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  // The negative limit is -lowest, so INT_MIN itself is readable while INT_MAX + 1 with a '+' is
  // not.
  const int64_t limit = negative ? -lowest : highest;
  const size_t digits = at;
  int64_t number = 0;
  for (; at < text.length() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + static_cast<int64_t>(text[at].GetValue() - '0');
    if (number > limit) return false;
  }
  // No digits ("", "-") or anything after them ("12 ", "12x") makes the text malformed.
  if (at == digits || at != text.length()) return false;
  *value = negative ? -number : number;
  return true;
}

// A switch number; a negative one takes an offer, request or connect back.
bool ReadSwitch(const wxString& text, int* value) {
  int64_t number = 0;
  if (!ReadNumber(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                  &number)) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// A switch or source number of a connect, or a tarvin number: not negative.
bool ReadUnsigned(const wxString& text, int64_t highest, unsigned* value) {
  int64_t number = 0;
  // With lowest 0 no sign is accepted, so "-1" and "+1" both fail.
  if (!ReadNumber(text, 0, highest, &number)) return false;
  *value = static_cast<unsigned>(number);
  return true;
}

}  // namespace

void SwitchCommandParser::OnSwitchCommand(const wxString& text, unsigned workstation) {
  // Outside text is logged escaped: the line shows all of what the command below acts on.
  const wxString shown = EscapeForLog(text);
  log_->AddLog("Workstation %d sent switch command '%s'", workstation, shown);

  const wxString command = text.BeforeFirst('`');
  const bool hasTarvin = text.Find('`') != wxNOT_FOUND;
  const wxString tarvinText = hasTarvin ? text.AfterFirst('`') : wxString();

  const WorkstationList* workstations = WorkstationList::Get();
  unsigned identity = workstation;
  // A tarvin member must name a tarvin it belongs to; a missing or unreadable number is checked as
  // tarvin 0.
  if (workstations->IsInAnyTarvin(workstation)) {
    unsigned tarvin = 0;
    if (!ReadUnsigned(tarvinText, std::numeric_limits<unsigned>::max(), &tarvin)) tarvin = 0;
    if (!workstations->IsInTarvin(workstation, tarvin)) {
      log_->AddLog("Workstation %03d is not a valid machine on Tarvin %03d [%s]", workstation,
                   tarvin, shown);
      Refused();
      return;
    }
    // From here the tarvin number stands for the sender in every check and call.
    identity = tarvin;
  }

  const wxString word = command.BeforeFirst(':');
  // "OFFER:12,13" gives switches {12, 13}. Unreadable pieces are dropped without a line, and
  // repeats collapse.
  const wxArrayString parts = wxSplit(command, ':', '\0');
  const wxString switchList = parts.size() > 1 ? parts[1] : wxString();
  const wxArrayString switchPieces = wxSplit(switchList, ',', '\0');
  std::set<int> switches;
  for (const wxString& piece : switchPieces) {
    int number = 0;
    if (ReadSwitch(piece, &number)) switches.insert(number);
  }

  NetworkManager* manager = NetworkManager::Get();
  std::set<unsigned> networks;
  for (int number : switches) {
    const unsigned network = manager->GetNetworkIdOfSwitch(number);
    if (network == 0) {
      log_->AddLog("'%s' Network does not exist", EscapeForLog(command));
      Refused();
      return;
    }
    networks.insert(network);
  }
  // A command with no readable switch has no network and is refused here, unless it is SNATCHBACK.
  if (networks.size() != 1 && word != "SNATCHBACK") {
    log_->AddLog("'%s' Switches span networks", EscapeForLog(command));
    Refused();
    return;
  }

  const bool master = workstations->IsMaster(identity);
  if (!master) {
    const Workstation* entry = workstations->Find(identity);
    // Only the lowest network id in the set is checked, even for a SNATCHBACK spanning networks.
    const bool allowed = entry && !networks.empty() && entry->CanControlNetwork(*networks.begin());
    if (!allowed) {
      log_->AddLog("'%s' %03d Not allowed to control network", shown, identity);
      Refused();
      return;
    }
  } else if (word == "REQUEST") {
    log_->AddLog("Workstation %d is a master workstation so cannot send REQUEST command '%s'",
                 identity, shown);
    Refused();
    return;
  }

  if (word == "CONNECT") {
    if (!master) {
      Refused();  // no line: a studio's CONNECT is not a command it has
      return;
    }
    // "CONNECT:12,13:40,41" pairs 12 with 40 and 13 with 41. Counts are compared on the raw
    // pieces, and a pair with an unreadable or negative number is skipped without a line.
    const wxArrayString sourcePieces = wxSplit(command.AfterLast(':'), ',', '\0');
    if (sourcePieces.size() != switchPieces.size()) {
      log_->AddLog("Connect command has %d switches but %d sources",
                   static_cast<int>(switchPieces.size()), static_cast<int>(sourcePieces.size()));
      Refused();
      return;
    }
    for (size_t i = 0; i < switchPieces.size(); ++i) {
      const int64_t highest = std::numeric_limits<int>::max();
      unsigned number = 0, source = 0;
      if (ReadUnsigned(switchPieces[i], highest, &number) &&
          ReadUnsigned(sourcePieces[i], highest, &source)) {
        manager->Connect(static_cast<int>(number), static_cast<int>(source), identity);
      }
    }
    return;
  }
  // This is logged once per CANCEL command, before the per-switch calls.
  if (word == "CANCEL") ksLog::Get()->Log("QTR", "CancelSwitches");
  // Switches run in ascending order. An unknown word does nothing and is not counted as refused.
  for (int number : switches) {
    if (word == "OFFER") {
      manager->Offer(number, identity, master);
    } else if (word == "REQUEST") {
      manager->Request(number, identity);
    } else if (word == "SUSTAIN") {
      manager->Sustain(number, identity);
    } else if (word == "RELEASE") {
      manager->Release(number, identity);
    } else if (word == "ACCEPT") {
      manager->Accept(number, identity);
    } else if (word == "SNATCHBACK") {
      manager->Snatchback(number, identity);
    } else if (word == "CANCEL") {
      manager->Cancel(number, identity, master);
    }
  }
}
