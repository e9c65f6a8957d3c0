// A client's line to the hub: what a client may ask of it. The in-process link calls a HubCore
// directly; the TCP link carries the same requests over a socket.
#pragma once

#include <vector>

#include "hub/HubMessage.h"

class HubLink {
 public:
  virtual ~HubLink() = default;

  // Connects as `workstation`; from then on the hub's messages reach `peer` (not owned), on
  // any thread. A lost connection is delivered as HubMessage::kDisconnected.
  virtual bool Open(HubPeer* peer, unsigned workstation) = 0;
  virtual void Close() = 0;

  virtual int RegisterDevice(unsigned device) = 0;
  virtual int GetDriverMode(unsigned device) = 0;
  virtual bool SetDriverMode(unsigned device, int mode) = 0;
  virtual void Subscribe(unsigned device, unsigned first, unsigned last) = 0;
  virtual void Unsubscribe(unsigned device) = 0;
  virtual bool Write(unsigned device, unsigned slot, const wxString& text) = 0;
  virtual bool Poll(unsigned device, unsigned first, unsigned last, bool poll) = 0;
  virtual bool TallyBatch(unsigned device, unsigned workstation,
                          const std::vector<HubMessage::Tally>& tallies) = 0;
  virtual wxString Read(unsigned device, unsigned slot) = 0;
  virtual wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) = 0;
  virtual bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                               const wxString& name) = 0;
  virtual void RouterSwitch(const wxString& router, unsigned source, unsigned destination) = 0;
  virtual void RouterPoll(const wxString& router, unsigned first, unsigned last) = 0;
};

class HubCore;

// The embedded link: the hub lives in this process.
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
                  const std::vector<HubMessage::Tally>& tallies) override;
  wxString Read(unsigned device, unsigned slot) override;
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                       const wxString& name) override;
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;

 private:
  HubCore* hub_;
  unsigned peer_ = 0;  // 0 while closed
};
