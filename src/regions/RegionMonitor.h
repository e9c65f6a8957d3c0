// Region monitoring: the regional sites that follow the crash state of the networks. Each region
// talks to the driver through three slots of the driver's own device: at its slot S the driver
// publishes signed messages ("WORD:UTC time,HMAC") and the region writes its acknowledgement
// ("ACK:message,anything"); at S + 10 the region reports its state, which is echoed; at S + 20
// the driver publishes whether the region answers in time. Keys are kept encrypted in the
// configuration and decrypted only in memory: no key ever reaches a log line, a slot or a view.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <map>
#include <set>

struct PollState;
class GXPClient;
class wxTimer;
class wxXmlNode;

class RegionMonitor {
 public:
  static constexpr unsigned kDefaultResponseWindow = 25000;  // milliseconds

  struct Region {
    unsigned slot = 0;  // S, 4001..4009
    wxString name;      // for log lines
    int response = 0;   // 1 after a message was sent, 2 after it was acknowledged
    wxString state;     // the state last reported at S + 10
    int alive = 2;      // 2 not yet known, 1 responding, 0 not responding
    wxDateTime lastSent;

   private:
    friend class RegionMonitor;
    wxString key;  // decrypted; used only to sign
  };

  // None of the pointers is owned. `responseTimer` is the one-shot response window, started by
  // every SendToAllRegions; its expiry must call OnResponseTimeout.
  RegionMonitor(unsigned device, GXPClient* client, wxTimer* responseTimer);

  // Reads the `site` children of the regions element: slot, encrypted key and name. Regions
  // already known stay as they are (a reload only adds); a site whose slot is not a number from
  // 4001 to 4009 is skipped with a line under "Regions".
  void LoadRegions(const wxXmlNode& element);

  // Signs `message` under the region's key and publishes "message,digest" at its slot. False
  // when no region sits at `slot`.
  bool SendToRegion(unsigned slot, const wxString& message);
  // "word:present UTC time" to every region in slot order and opens the response window; only
  // on the TxRx instance (elsewhere nothing).
  void SendToAllRegions(const wxString& word);

  // A write to 4001..4094: an acknowledgement at S, a state report at S + 10; anything else is
  // ignored.
  void OnRegionSlot(unsigned slot, const wxString& text);
  // Every region that has not acknowledged its last message is reported not responding, once.
  void OnResponseTimeout();

  // Every region owes an acknowledgement of a recall.
  void MarkAllRecallPending();
  const std::set<unsigned>& GetRecallPending() const { return recallPending_; }

  // The response window in milliseconds (at least 1).
  void SetResponseWindow(unsigned milliseconds);
  unsigned GetResponseWindow() const { return responseWindow_; }

  const std::map<unsigned, Region>& GetRegions() const { return regions_; }
  bool HasRegion(unsigned slot) const { return regions_.count(slot) != 0; }
  // The last message sent to the region at `slot`, without its digest; empty when none.
  wxString GetLastMessage(unsigned slot) const;

  // Copies what polls report (slot, alive, state) into `state`.
  void FillPollState(PollState* state) const;

 private:
  void Publish(unsigned slot, const wxString& text);
  void OnAcknowledgement(Region& region, const wxString& text);
  void OnStateReport(Region& region, const wxString& text);

  unsigned device_;
  GXPClient* client_;
  wxTimer* responseTimer_;
  unsigned responseWindow_ = kDefaultResponseWindow;
  std::map<unsigned, Region> regions_;
  std::set<unsigned> recallPending_;
  std::map<unsigned, wxString> lastMessages_;
};
