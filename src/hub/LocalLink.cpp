/*
 * Carries each HubLink call straight into a HubCore in the same process, under the peer id the hub
 * returned from Attach. Requests the hub may refuse pass through Note, which records a refusal
 * until the next Sync reads and clears it.
 */
#include "services/GXPClient.h"
#include "hub/HubCore.h"
#include "hub/HubLink.h"

#include <utility>

bool LocalLink::Open(HubPeer* peer, unsigned workstation) {
  // Attaches only once: a second Open while attached keeps the existing peer and workstation, and
  // Open always reports success.
  if (!peer_) peer_ = hub_->Attach(peer, workstation);
  return true;
}

void LocalLink::Close() {
  if (peer_) hub_->Detach(peer_);
  // Clearing the id makes Close idempotent, so the destructor's call after an explicit Close does
  // nothing.
  peer_ = 0;
}

int LocalLink::RegisterDevice(unsigned device) {
  // Without an attached peer the hub is not asked, and the caller gets kRegisterCannotConnect.
  return peer_ ? hub_->RegisterDevice(peer_, device) : kRegisterCannotConnect;
}

int LocalLink::GetDriverMode(unsigned device) { return hub_->GetDriverMode(peer_, device); }

bool LocalLink::SetDriverMode(unsigned device, int mode) {
  return hub_->SetDriverMode(peer_, device, mode);
}

void LocalLink::Subscribe(unsigned device, unsigned first, unsigned last) {
  hub_->Subscribe(peer_, device, first, last);
}

void LocalLink::Unsubscribe(unsigned device) { hub_->Unsubscribe(peer_, device); }

bool LocalLink::Write(unsigned device, unsigned slot, const wxString& text) {
  return Note(hub_->Write(peer_, device, slot, text));
}

bool LocalLink::Poll(unsigned device, unsigned first, unsigned last, bool poll) {
  return Note(hub_->Poll(peer_, device, first, last, poll));
}

bool LocalLink::TallyBatch(unsigned device, unsigned workstation,
                           std::vector<HubMessage::Tally> tallies) {
  // RxOnly means receive only: what a standby would publish stays here, as over TCP.
  if (!hub_->IsTxRx(peer_, device)) return false;
  return Note(hub_->TallyBatch(peer_, device, workstation, std::move(tallies)));
}

bool LocalLink::SendTallySection(unsigned device, unsigned workstation, TallySection tallies) {
  if (!hub_->IsTxRx(peer_, device)) return false;
  return Note(hub_->TallyBatch(peer_, device, workstation, std::move(tallies)));
}

wxString LocalLink::Read(unsigned device, unsigned slot) { return hub_->Read(device, slot); }

wxString LocalLink::DatabaseGetName(unsigned device, unsigned database, unsigned index) {
  return hub_->DatabaseGetName(device, database, index);
}

bool LocalLink::DatabaseGetNames(unsigned device, unsigned database,
                                 std::vector<HubMessage::Tally>* names) {
  *names = hub_->DatabaseGetNames(device, database);
  // The hub's list is taken as it is; this link never reports a failed read.
  return true;
}

bool LocalLink::DatabaseSetName(unsigned device, unsigned database, unsigned index,
                                const wxString& name) {
  return Note(hub_->DatabaseSetName(peer_, device, database, index, name));
}

void LocalLink::RouterSwitch(const wxString& router, unsigned source, unsigned destination) {
  hub_->RouterSwitch(peer_, router, source, destination);
}

void LocalLink::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  hub_->RouterPoll(peer_, router, first, last);
}

bool LocalLink::Sync() {
  // The refusal flag is read and reset together, so each refusal fails exactly one Sync; a closed
  // link fails every Sync.
  const bool refused = refused_;
  refused_ = false;
  return peer_ != 0 && !refused;
}

void LocalLink::Pong(const HubMessage& ping) {
  if (peer_) hub_->Pong(peer_, ping.stamp);
}
