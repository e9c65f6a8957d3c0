// The control-system client over a HubLink: keeps the handlers that the driver registers and
// turns the hub's messages into wxNIEvent and route-made events on the main thread.
//
// Messages from the hub wait in one bounded inbox, drained on the main thread a burst at a time
// (one wake-up per burst, a handful of messages per turn so timers and log events get theirs).
// A link to a hub in another process is serviced by the main thread's event loop itself, so its
// messages reach the inbox without crossing threads; what a turn sends leaves at the turn's end
// (Flush), before the log lines its handlers wrote, which wait in the loop's queue.
// While the inbox holds kInboxLimit messages the client is behind (HubPeer::IsBehind): the link
// stops reading and the hub holds back whoever floods this driver; nothing is dropped. The
// tallies a handler publishes while it handles one message go to the hub together, when it
// returns, as ordered batches; anything else sent meanwhile goes after the tallies before it.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hub/HubFrame.h"
#include "hub/HubLink.h"
#include "hub/TallySection.h"
#include "services/ClientSettings.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"

class HubCore;
class TcpServer;

class HubClient : public GXPClient, public RouterBackend, public HubPeer {
 public:
  // `link` is owned. `embeddedHub` (owned, may be null) is the hub the link reaches, kept alive
  // as long as the client.
  HubClient(const ClientSettings& settings, std::unique_ptr<HubLink> link,
            std::unique_ptr<HubCore> embeddedHub = nullptr);
  ~HubClient() override;

  unsigned Connect(bool asClient, wxEvtHandler* handler, unsigned flags, bool wait) override;
  int RegisterDevice(wxEvtHandler* handler, unsigned device, bool driver) override;
  void RegisterForClosedown(wxEvtHandler* handler) override;
  void Disconnect() override;
  void Cleanup() override;
  bool Register(wxEvtHandler* handler, unsigned device, unsigned first, unsigned last,
                bool flag) override;
  // first = last = 0 drops every range of `handler` on `device`; otherwise only the ranges
  // first..last that `handler` registered.
  bool Unregister(wxEvtHandler* handler, unsigned device, unsigned first, unsigned last) override;
  bool InfoPoll(unsigned device, unsigned first, unsigned last, unsigned workstation,
                bool flag) override;
  bool InfoQuery(unsigned device, unsigned first, unsigned last, unsigned workstation,
                 bool flag) override;
  bool IsTxRx(unsigned device) override;
  int GetDriverMode(unsigned device) override;
  bool SetDriverMode(unsigned device, int mode) override;
  bool SendInfoTally(unsigned device, unsigned slot, const wxString& text, unsigned workstation,
                     bool flag1, bool flag2) override;
  bool InfoWrite(unsigned device, unsigned slot, const wxString& text, bool flag) override;
  bool StartQueryTallyTransaction(unsigned device, unsigned workstation) override;
  bool AddInfoTallyToTransaction(unsigned device, unsigned slot, const wxString& text,
                                 unsigned workstation) override;
  bool SendQueryTallyTransaction(unsigned device, unsigned workstation) override;
  wxString GetConfigPath() override { return settings_.configPath; }
  wxString GetLogPath() override { return settings_.logPath; }
  unsigned GetWorkstation() override { return settings_.workstation; }
  unsigned GetInternalDeviceId() override;
  wxString GetDllVersion() override { return "1.0.0 (stand-in)"; }
  int GetTEVORVersion() override { return 3; }
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override;
  bool DatabaseGetNames(unsigned device, unsigned database,
                        std::map<unsigned, wxString>* names) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index, const wxString& name,
                       bool flag) override;

  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;

  // HubPeer: any thread; the message is handled on the main thread.
  void Deliver(const HubMessage& message) override;
  bool IsBehind() const override;
  // `resume` runs at once when the client keeps up, otherwise on the main thread once the inbox
  // is down to half its limit. Callbacks still waiting when the client goes are dropped (the
  // listener has stopped by then).
  void WhenCaughtUp(std::function<void()> resume) override;

  // Messages waiting in the inbox (any thread).
  size_t InboxSize() const;
  // Messages in the inbox at which the client is behind.
  static constexpr size_t kInboxLimit = 1024;
  // Longest the inbox holds the main loop in one turn; then the loop runs its timers and other
  // events before the inbox goes on.
  static constexpr int kTurnMs = 5;

  // True once the hub connection was lost (not closed by this side). The closedown handler's
  // wxEVT_NI_DISCONNECT carries the hub's address as its data, followed by the reason in
  // brackets when this side gave the hub up.
  bool IsConnectionLost() const { return lost_; }

  // The hub in this process, or null when connected to a remote one.
  HubCore* GetEmbeddedHub() const { return embeddedHub_.get(); }
  HubLink* GetLink() const { return link_.get(); }

  // The embedded hub's TCP listener (owned; stopped before the hub goes), or null.
  void SetListener(std::unique_ptr<TcpServer> listener);
  TcpServer* GetListener() const { return listener_.get(); }
  // Where the listener's lines (refused frames, clients it closed) go, on the main thread. Until
  // set, they go to ksLog tagged "GXP".
  void SetListenerLog(std::function<void(const wxString&)> log) { listenerLog_ = std::move(log); }
  // Any thread: hands one listener line to the main thread.
  void ListenerLog(const wxString& line);

 private:
  struct Subscription {
    wxEvtHandler* handler;
    unsigned first, last;
  };

  // Main thread: handles the inbox's messages for at most kTurnMs.
  void Drain();
  // Main thread: answers a ping at once when nothing waits before it; false otherwise.
  bool AnswerPingNow(const HubMessage& ping);
  // Handles one message, then sends the tallies it caused.
  void DispatchOne(const HubMessage& message);
  void Dispatch(const HubMessage& message);
  // The tally as it travels; false (logged) for a text that holds no character (a lone
  // surrogate), which no UTF-8 carries.
  bool MakeTally(unsigned device, unsigned slot, const wxString& text, HubMessage::Tally* tally);
  // Logs why a tally cannot be sent.
  void RefuseTally(unsigned device, unsigned slot, const wxString& why);
  // Sends the tallies held back during a dispatch, as batches of consecutive tallies for the
  // same device and workstation. Called before anything else is sent, so order is kept.
  void FlushTallies();

  ClientSettings settings_;
  std::unique_ptr<HubCore> embeddedHub_;
  std::unique_ptr<HubLink> link_;
  bool connected_ = false;
  bool lost_ = false;
  wxEvtHandler pump_;  // carries messages from any thread to the main thread
  std::map<unsigned, wxEvtHandler*> drivers_;                    // by device; not owned
  std::map<unsigned, std::vector<Subscription>> subscriptions_;  // by device
  wxEvtHandler* closedown_ = nullptr;                            // not owned
  std::map<std::pair<unsigned, unsigned>, std::vector<HubMessage::Tally>> transactions_;
  std::function<void(const wxString&)> listenerLog_;
  // Main thread: dispatch depth and the tallies held back meanwhile, as the batches they will
  // go in: consecutive tallies for one device and workstation.
  struct HeldBatch {
    unsigned device, workstation;
    TallySection tallies;  // in wire form: a poll's answers are encoded once, as they are made
  };
  int dispatching_ = 0;
  std::vector<HeldBatch> heldTallies_;
  // The most a held batch gathers before it is sent: about 8 KB of a poll's answers.
  static constexpr size_t kHeldBatchLimit = 1024;
  // Its bytes never grow past one frame (with room for the frame's other fields).
  static constexpr size_t kHeldBatchBytes = HubFrame::kMaxBody - 64;
  // The inbox, from any thread.
  mutable std::mutex inboxMutex_;
  std::deque<HubMessage> inbox_;
  bool drainPosted_ = false;
  // Main thread: the inbox's next turn. A timer, not a queued call: the loop handles every queued
  // call, later ones included, before its timers, so a queued call would starve them.
  wxTimer nextTurn_;
  static constexpr int kBehindLineEverySeconds = 60;
  bool behindSaid_ = false;  // the limit was reached and said so at lastBehindLine_
  std::chrono::steady_clock::time_point lastBehindLine_;
  std::vector<std::function<void()>> waiting_;  // resumed once caught up
  // Declared last: stops before anything else goes.
  std::unique_ptr<TcpServer> listener_;
};

// Builds the process's client from `settings`: a TCP link when a hub is named, otherwise an
// embedded hub (listening for other clients when `settings.listen` is set). Router definitions
// and workstation names are read from installation.xml in the configuration folder and handed to
// the router library. Null with `error` set when the client cannot be built. `note` (may be
// null) gets the line to log when there is no installation file.
std::unique_ptr<HubClient> CreateClient(const ClientSettings& settings, wxString* error,
                                        wxString* note = nullptr);
