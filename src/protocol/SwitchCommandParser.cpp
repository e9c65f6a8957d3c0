#include "protocol/SwitchCommandParser.h"

#include <set>
#include <vector>

#include "config/Workstation.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "log/LogBook.h"
#include "log/ksLog.h"

namespace {

// A whole signed decimal number.
bool ReadSigned(const wxString& text, long* value) { return !text.empty() && text.ToLong(value); }

bool ReadUnsigned(const wxString& text, unsigned long* value) {
  return !text.empty() && text[0] != '-' && text[0] != '+' && text.ToULong(value);
}

}  // namespace

void SwitchCommandParser::OnSwitchCommand(const wxString& text, unsigned workstation) {
  log_->AddLog("Workstation %d sent switch command '%s'", workstation, text);

  const wxString command = text.BeforeFirst('`');
  const bool hasTarvin = text.Find('`') != wxNOT_FOUND;
  const wxString tarvinText = hasTarvin ? text.AfterFirst('`') : wxString();

  const WorkstationList* workstations = WorkstationList::Get();
  unsigned identity = workstation;
  if (workstations->IsInAnyTarvin(workstation)) {
    unsigned long tarvin = 0;
    if (!ReadUnsigned(tarvinText, &tarvin)) tarvin = 0;
    if (!workstations->IsInTarvin(workstation, tarvin)) {
      log_->AddLog("Workstation %03d is not a valid machine on Tarvin %03d [%s]", workstation,
                   static_cast<unsigned>(tarvin), text);
      return;
    }
    identity = static_cast<unsigned>(tarvin);
  }

  const wxString word = command.BeforeFirst(':');
  const wxArrayString parts = wxSplit(command, ':', '\0');
  const wxString switchList = parts.size() > 1 ? parts[1] : wxString();
  const wxArrayString switchPieces = wxSplit(switchList, ',', '\0');
  std::set<long> switches;
  for (const wxString& piece : switchPieces) {
    long number = 0;
    if (ReadSigned(piece, &number)) switches.insert(number);
  }

  NetworkManager* manager = NetworkManager::Get();
  std::set<unsigned> networks;
  for (long number : switches) {
    const unsigned network = manager->GetNetworkIdOfSwitch(static_cast<int>(number));
    if (network == 0) {
      log_->AddLog("'%s' Network does not exist", command);
      return;
    }
    networks.insert(network);
  }
  if (networks.size() != 1 && word != "SNATCHBACK") {
    log_->AddLog("'%s' Switches span networks", command);
    return;
  }

  const bool master = workstations->IsMaster(identity);
  if (!master) {
    const Workstation* entry = workstations->Find(identity);
    const bool allowed = entry && !networks.empty() && entry->CanControlNetwork(*networks.begin());
    if (!allowed) {
      log_->AddLog("'%s' %03d Not allowed to control network", text, identity);
      return;
    }
  } else if (word == "REQUEST") {
    log_->AddLog("Workstation %d is a master workstation so cannot send REQUEST command '%s'",
                 identity, text);
    return;
  }

  if (word == "CONNECT") {
    if (!master) return;
    const wxArrayString sourcePieces = wxSplit(command.AfterLast(':'), ',', '\0');
    if (sourcePieces.size() != switchPieces.size()) {
      log_->AddLog("Connect command has %d switches but %d sources",
                   static_cast<int>(switchPieces.size()), static_cast<int>(sourcePieces.size()));
      return;
    }
    for (size_t i = 0; i < switchPieces.size(); ++i) {
      unsigned long number = 0, source = 0;
      if (ReadUnsigned(switchPieces[i], &number) && ReadUnsigned(sourcePieces[i], &source)) {
        manager->Connect(number, source, identity);
      }
    }
    return;
  }
  if (word == "CANCEL") ksLog::Get()->Log("QTR", "CancelSwitches");
  for (long number : switches) {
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
