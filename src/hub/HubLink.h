// A client's line to the hub: what a client may ask of it. The in-process link calls a HubCore
// directly; the TCP link carries the same requests over a socket.
#pragma once

#include <vector>

#include "hub/HubMessage.h"
#include "hub/TallySection.h"

// Which calls wait. Calls whose result the caller reads (Open, RegisterDevice, SetDriverMode,
// Read, the name reads, Sync) wait for the hub. The others are queued in order and sent without
// waiting; their bool says the request was accepted for sending (it could be encoded, and the
// link is open and, for tallies, believes itself TxRx), not that the hub carried it out: the hub
// logs what it refuses, and Sync tells the caller who must know. Requests reach the hub in the
// order they were made, whichever kind they are. A failure of the link (lost, or a hub that
// stopped reading) is delivered as HubMessage::kDisconnected, after everything received before it.
class HubLink {
 public:
  virtual ~HubLink() = default;

  // Connects as `workstation`; from then on the hub's messages reach `peer` (not owned), on
  // any thread. A lost connection is delivered as HubMessage::kDisconnected.
  virtual bool Open(HubPeer* peer, unsigned workstation) = 0;
  // Sends what is still queued (for a short while at most), then closes.
  virtual void Close() = 0;

  virtual int RegisterDevice(unsigned device) = 0;
  virtual int GetDriverMode(unsigned device) = 0;
  virtual bool SetDriverMode(unsigned device, int mode) = 0;
  virtual void Subscribe(unsigned device, unsigned first, unsigned last) = 0;
  virtual void Unsubscribe(unsigned device) = 0;
  virtual bool Write(unsigned device, unsigned slot, const wxString& text) = 0;
  virtual bool Poll(unsigned device, unsigned first, unsigned last, bool poll) = 0;
  // The tallies go in order; a batch larger than a frame goes as several. Taken by value: a
  // poll's thousands are moved to the link, not copied.
  virtual bool TallyBatch(unsigned device, unsigned workstation,
                          std::vector<HubMessage::Tally> tallies) = 0;
  // The same for tallies already in wire form (a poll's answers, written straight into one).
  // They must fit in one frame. A link that carries them differently hands them to TallyBatch.
  virtual bool SendTallySection(unsigned device, unsigned workstation, TallySection tallies) {
    return TallyBatch(device, workstation, tallies.ToTallies());
  }
  virtual wxString Read(unsigned device, unsigned slot) = 0;
  virtual wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) = 0;
  // Every name the hub holds for `device` in `database`, as (index, name) in `names` by index
  // (Tally::slot is the index). False when the names could not be read; `names` is then empty.
  virtual bool DatabaseGetNames(unsigned device, unsigned database,
                                std::vector<HubMessage::Tally>* names) = 0;
  virtual bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                               const wxString& name) = 0;
  virtual void RouterSwitch(const wxString& router, unsigned source, unsigned destination) = 0;
  virtual void RouterPoll(const wxString& router, unsigned first, unsigned last) = 0;
  // Waits until the hub has handled every request sent before. False when the link is lost or
  // the hub refused one of the requests sent since the previous Sync.
  virtual bool Sync() = 0;
  // Sends what the calls queued now rather than when the link would: a link serviced by the
  // caller's event loop holds its writes until then, so that one burst leaves in one write.
  virtual void Flush() {}
  // Answers a HubMessage::kPing from the thread that handles the hub's messages (the main
  // thread), so that a hung main loop goes unanswered. Sent without waiting for anything.
  virtual void Pong(const HubMessage& /*ping*/) {}
  // Whether the link reads the hub in the caller's event loop, on its thread, and delivers from
  // there: a message delivered then finds the main loop turning.
  virtual bool DeliversInLoop() const { return false; }
};

class HubCore;

// The embedded link: the hub lives in this process, and every call is carried out before it
// returns (the bool returns are the hub's own answers).
class LocalLink : public HubLink {
 public:
  explicit LocalLink(HubCore* hub) : hub_(hub) {}  // not owned
  ~LocalLink() override { Close(); }

  bool Open(HubPeer* peer, unsigned workstation) override;
  void Close() override;
  int RegisterDevice(unsigned device) override;
  int GetDriverMode(unsigned device) override;
  bool SetDriverMode(unsigned device, int mode) override;
  void Subscribe(unsigned device, unsigned first, unsigned last) override;
  void Unsubscribe(unsigned device) override;
  bool Write(unsigned device, unsigned slot, const wxString& text) override;
  bool Poll(unsigned device, unsigned first, unsigned last, bool poll) override;
  bool TallyBatch(unsigned device, unsigned workstation,
                  std::vector<HubMessage::Tally> tallies) override;
  bool SendTallySection(unsigned device, unsigned workstation, TallySection tallies) override;
  wxString Read(unsigned device, unsigned slot) override;
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override;
  bool DatabaseGetNames(unsigned device, unsigned database,
                        std::vector<HubMessage::Tally>* names) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override;
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;
  // Every call has been carried out when it returns; true unless a refusal was seen since the
  // previous Sync.
  bool Sync() override;
  void Pong(const HubMessage& ping) override;

 private:
  // Passes `done` on, remembering a refusal for Sync.
  bool Note(bool done) {
    refused_ = refused_ || !done;
    return done;
  }

  HubCore* hub_;
  unsigned peer_ = 0;     // 0 while closed
  bool refused_ = false;  // since the last Sync
};
