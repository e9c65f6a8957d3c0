#include "client/HubClient.h"

#include <wx/evtloop.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/ksLog.h"
#include "emberplus/EmberRouterBackend.h"
#include "hub/HubCore.h"
#include "hub/TcpLink.h"
#include "hub/TcpServer.h"
#include "hub/Utf8Text.h"
#include "nats/NatsLink.h"

wxDEFINE_EVENT(wxEVT_NI_DEVICE, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_DEVICE_POLL, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_DEVICE_TXRX, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_INFO, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_ROUTER, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_GPI, wxNIEvent);
wxDEFINE_EVENT(wxEVT_NI_DISCONNECT, wxNIEvent);

namespace {
GXPClient* g_client = nullptr;
}

GXPClient* GetClient() { return g_client; }
void SetClient(GXPClient* client) { g_client = client; }

HubClient::HubClient(const ClientSettings& settings, std::unique_ptr<HubLink> link,
                     std::unique_ptr<HubCore> embeddedHub)
    : settings_(settings), embeddedHub_(std::move(embeddedHub)), link_(std::move(link)) {
  nextTurn_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Drain(); });
}

HubClient::~HubClient() {
  // Stop deliveries before the pump goes away.
  listener_.reset();
  FlushTallies();
  link_->Close();
  nextTurn_.Stop();
  pump_.DeletePendingEvents();
}

unsigned HubClient::Connect(bool, wxEvtHandler*, unsigned, bool) {
  if (!connected_) connected_ = link_->Open(this, settings_.workstation);
  return connected_ ? kConnectedAsClient : 0;
}

int HubClient::RegisterDevice(wxEvtHandler* handler, unsigned device, bool) {
  if (!connected_) return kRegisterCannotConnect;
  FlushTallies();
  // The handler must be in place before the hub's first mode message arrives.
  drivers_[device] = handler;
  const int result = link_->RegisterDevice(device);
  if (result != kRegisterOk) drivers_.erase(device);
  return result;
}

void HubClient::RegisterForClosedown(wxEvtHandler* handler) { closedown_ = handler; }

void HubClient::Disconnect() {
  FlushTallies();
  link_->Close();
  connected_ = false;
}

void HubClient::Cleanup() {
  Disconnect();
  drivers_.clear();
  subscriptions_.clear();
  closedown_ = nullptr;
}

bool HubClient::Register(wxEvtHandler* handler, unsigned device, unsigned first, unsigned last,
                         bool) {
  if (!connected_) return false;
  FlushTallies();
  subscriptions_[device].push_back(Subscription{handler, first, last});
  link_->Subscribe(device, first, last);
  return true;
}

bool HubClient::Unregister(wxEvtHandler* handler, unsigned device, unsigned first, unsigned last) {
  const bool all = first == 0 && last == 0;
  auto& list = subscriptions_[device];
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Subscription& s) {
                              return s.handler == handler &&
                                     (all || (s.first == first && s.last == last));
                            }),
             list.end());
  // The hub keeps one subscription set per connection: renew the ranges of other handlers.
  FlushTallies();
  link_->Unsubscribe(device);
  for (const Subscription& s : list) link_->Subscribe(device, s.first, s.last);
  return true;
}

bool HubClient::InfoPoll(unsigned device, unsigned first, unsigned last, unsigned, bool) {
  FlushTallies();
  return link_->Poll(device, first, last, true);
}

bool HubClient::InfoQuery(unsigned device, unsigned first, unsigned last, unsigned, bool) {
  FlushTallies();
  return link_->Poll(device, first, last, false);
}

bool HubClient::IsTxRx(unsigned device) { return link_->GetDriverMode(device) == kDriverModeTxRx; }

int HubClient::GetDriverMode(unsigned device) { return link_->GetDriverMode(device); }

bool HubClient::SetDriverMode(unsigned device, int mode) {
  FlushTallies();
  return link_->SetDriverMode(device, mode);
}

bool HubClient::SendInfoTally(unsigned device, unsigned slot, const wxString& text,
                              unsigned workstation, bool, bool) {
  if (dispatching_ == 0) {
    HubMessage::Tally tally;
    if (!MakeTally(device, slot, text, &tally)) return false;
    FlushTallies();
    return link_->TallyBatch(device, workstation, {std::move(tally)});
  }
  // Goes with the other tallies of the message being handled, when its handler returns. The
  // most the text can take as UTF-8 is known before it is encoded: a batch it could overfill
  // goes first.
  const size_t most = TallySection::kTallyOverhead + kMostUtf8PerCharacter * text.length();
  if (!heldTallies_.empty() &&
      heldTallies_.back().tallies.Bytes().size() + most > kHeldBatchBytes) {
    FlushTallies();
  }
  if (heldTallies_.empty() || heldTallies_.back().device != device ||
      heldTallies_.back().workstation != workstation) {
    heldTallies_.push_back(HeldBatch{device, workstation, {}});
  }
  TallySection& batch = heldTallies_.back().tallies;
  if (!batch.Add(slot, text)) {
    RefuseTally(device, slot, "a text holds a value that is not a character");
    return false;
  }
  if (batch.Bytes().size() > kHeldBatchBytes) {
    // Only a text of thousands of characters gets here, and then alone in its batch.
    const size_t size = batch.Bytes().size();
    batch.Clear();
    RefuseTally(device, slot,
                wxString::Format("it takes %zu bytes, a frame holds %zu", size, kHeldBatchBytes));
    return false;
  }
  if (batch.Count() >= kHeldBatchLimit) {
    // A poll answers thousands of slots: what is held goes to the link now, which writes it as
    // soon as enough has gathered, so the hub relays the first answers while the rest are made.
    FlushTallies();
    heldTallies_.push_back(HeldBatch{device, workstation, {}});
    // A poll's answer takes 8 bytes and a few of text.
    heldTallies_.back().tallies.Reserve(kHeldBatchLimit * 12);
  }
  return true;
}

void HubClient::RefuseTally(unsigned device, unsigned slot, const wxString& why) {
  ListenerLog(
      wxString::Format("A tally of slot %u of device %u cannot be sent: %s", slot, device, why));
}

bool HubClient::MakeTally(unsigned device, unsigned slot, const wxString& text,
                          HubMessage::Tally* tally) {
  tally->slot = slot;
  // Encoded once, here: from now on the text is the bytes that travel.
  if (EncodeUtf8(text, &tally->utf8)) return true;
  RefuseTally(device, slot, "a text holds a value that is not a character");
  return false;
}

void HubClient::FlushTallies() {
  if (heldTallies_.empty()) return;
  std::vector<HeldBatch> held;
  held.swap(heldTallies_);
  // Moved whole to the link: a poll holds thousands.
  for (HeldBatch& batch : held) {
    if (batch.tallies.Empty()) continue;
    link_->SendTallySection(batch.device, batch.workstation, std::move(batch.tallies));
  }
}

bool HubClient::InfoWrite(unsigned device, unsigned slot, const wxString& text, bool) {
  FlushTallies();
  return link_->Write(device, slot, text);
}

bool HubClient::StartQueryTallyTransaction(unsigned device, unsigned workstation) {
  transactions_[{device, workstation}].clear();
  return true;
}

bool HubClient::AddInfoTallyToTransaction(unsigned device, unsigned slot, const wxString& text,
                                          unsigned workstation) {
  HubMessage::Tally tally;
  if (!MakeTally(device, slot, text, &tally)) return false;
  transactions_[{device, workstation}].push_back(std::move(tally));
  return true;
}

bool HubClient::SendQueryTallyTransaction(unsigned device, unsigned workstation) {
  const auto found = transactions_.find({device, workstation});
  if (found == transactions_.end()) return false;
  std::vector<HubMessage::Tally> tallies;
  tallies.swap(found->second);
  transactions_.erase(found);
  FlushTallies();
  return !tallies.empty() && link_->TallyBatch(device, workstation, std::move(tallies));
}

unsigned HubClient::GetInternalDeviceId() { return HubCore::kInternalDevice; }

wxString HubClient::DatabaseGetName(unsigned device, unsigned database, unsigned index) {
  return link_->DatabaseGetName(device, database, index);
}

bool HubClient::DatabaseGetNames(unsigned device, unsigned database,
                                 std::map<unsigned, wxString>* names) {
  names->clear();
  std::vector<HubMessage::Tally> read;
  if (!link_->DatabaseGetNames(device, database, &read)) return false;
  for (const auto& name : read) (*names)[name.slot] = TextOfUtf8(name.utf8);
  return true;
}

bool HubClient::DatabaseSetName(unsigned device, unsigned database, unsigned index,
                                const wxString& name, bool) {
  FlushTallies();
  return link_->DatabaseSetName(device, database, index, name);
}

void HubClient::RouterSwitch(const wxString& router, unsigned source, unsigned destination) {
  FlushTallies();
  link_->RouterSwitch(router, source, destination);
}

void HubClient::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  FlushTallies();
  link_->RouterPoll(router, first, last);
}

void HubClient::SetListener(std::unique_ptr<TcpServer> listener) {
  listener_ = std::move(listener);
}

void HubClient::ListenerLog(const wxString& line) {
  pump_.CallAfter([this, line] {
    if (listenerLog_) {
      listenerLog_(line);
    } else {
      ksLog::Get()->Log("GXP", line);
    }
  });
}

void HubClient::Deliver(const HubMessage& message) {
  if (message.kind == HubMessage::kPing && AnswerPingNow(message)) return;
  std::lock_guard<std::mutex> lock(inboxMutex_);
  inbox_.push_back(message);
  const auto now = std::chrono::steady_clock::now();
  if (inbox_.size() == kInboxLimit &&
      (!behindSaid_ || now - lastBehindLine_ >= std::chrono::seconds(kBehindLineEverySeconds))) {
    // The limit is reached, and from here on the senders are held back. A steady flood reaches
    // it many times a second: said once a minute at most.
    behindSaid_ = true;
    lastBehindLine_ = now;
    ListenerLog(wxString::Format(
        "%zu messages from the hub wait to be handled: their senders are held back until the "
        "driver catches up",
        kInboxLimit));
  }
  if (!drainPosted_) {
    drainPosted_ = true;
    pump_.CallAfter([this] { Drain(); });
  }
}

bool HubClient::AnswerPingNow(const HubMessage& ping) {
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    // Behind whatever waits, so it is answered in turn.
    if (!inbox_.empty() || drainPosted_) return false;
  }
  if (!link_ || !link_->DeliversInLoop()) return false;
  // The link read it in the main loop, which is therefore turning: answering now proves as much
  // as answering from the next turn, and an idle driver is not woken a second time for it.
  link_->Pong(ping);
  return true;
}

bool HubClient::IsBehind() const {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  return inbox_.size() >= kInboxLimit;
}

size_t HubClient::InboxSize() const {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  return inbox_.size();
}

void HubClient::WhenCaughtUp(std::function<void()> resume) {
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (inbox_.size() > kInboxLimit / 2) {
      waiting_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

void HubClient::Drain() {
  const auto start = std::chrono::steady_clock::now();
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  const bool looping = loop && loop->IsRunning();
  bool more = true;
  while (more) {
    HubMessage message;
    std::vector<std::function<void()>> resume;
    {
      std::lock_guard<std::mutex> lock(inboxMutex_);
      if (inbox_.empty()) {
        drainPosted_ = false;
        more = false;
        break;
      }
      message = std::move(inbox_.front());
      inbox_.pop_front();
      if (inbox_.size() <= kInboxLimit / 2) resume.swap(waiting_);
    }
    for (auto& callback : resume) callback();
    DispatchOne(message);
    // Without a running loop (events handled by hand) nothing waits for a turn: drain it all.
    if (looping && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kTurnMs)) {
      break;
    }
  }
  // The turn's tallies leave now, in one write, before the lines its handlers logged are
  // written (those wait in the loop's queue).
  if (link_) link_->Flush();
  // More is waiting: carry on in the next turn, after what else the loop has to do.
  if (more) nextTurn_.StartOnce(1);
}

void HubClient::DispatchOne(const HubMessage& message) {
  ++dispatching_;
  Dispatch(message);
  --dispatching_;
  if (dispatching_ == 0) FlushTallies();
}

void HubClient::Dispatch(const HubMessage& message) {
  const auto driverOf = [this](unsigned device) -> wxEvtHandler* {
    const auto found = drivers_.find(device);
    return found == drivers_.end() ? nullptr : found->second;
  };
  switch (message.kind) {
    case HubMessage::kSlotWritten:
      if (wxEvtHandler* driver = driverOf(message.device)) {
        wxNIEvent event(wxEVT_NI_DEVICE, message.device, message.slot, message.text,
                        message.workstation);
        driver->ProcessEvent(event);
      }
      break;
    case HubMessage::kPoll:
      if (wxEvtHandler* driver = driverOf(message.device)) {
        wxNIEvent event(wxEVT_NI_DEVICE_POLL, message.device, 0, wxString(), message.workstation);
        event.SetRange(message.poll, message.first, message.last);
        driver->ProcessEvent(event);
      }
      break;
    case HubMessage::kModeChanged:
      if (wxEvtHandler* driver = driverOf(message.device)) {
        wxNIEvent event(wxEVT_NI_DEVICE_TXRX, message.device);
        driver->ProcessEvent(event);
      }
      break;
    case HubMessage::kSlotChanged:
      for (const auto& tally : message.tallies) {
        // Copy: a handler may subscribe or unsubscribe while handling the event.
        const std::vector<Subscription> list = subscriptions_[message.device];
        std::vector<wxEvtHandler*> told;
        for (const Subscription& s : list) {
          if (tally.slot < s.first || tally.slot > s.last) continue;
          if (std::find(told.begin(), told.end(), s.handler) != told.end()) continue;
          told.push_back(s.handler);
          wxNIEvent event(wxEVT_NI_INFO, message.device, tally.slot, TextOfUtf8(tally.utf8),
                          message.workstation);
          s.handler->ProcessEvent(event);
        }
      }
      break;
    case HubMessage::kRouteMade:
      ksRouterManager::Get()->RouteMade(message.router, message.source, message.destination);
      break;
    case HubMessage::kPing:
      // Answered here, on the main thread, so a hung main loop leaves the hub unanswered.
      link_->Pong(message);
      break;
    case HubMessage::kDisconnected:
      connected_ = false;
      lost_ = true;
      heldTallies_.clear();  // nowhere to go
      if (closedown_) {
        wxString where = !settings_.nats.empty() ? settings_.nats
                         : settings_.hub.empty() ? wxString("this process")
                                                 : settings_.hub;
        if (!message.text.empty()) where += " (" + message.text + ")";
        wxNIEvent event(wxEVT_NI_DISCONNECT, 0, 0, where);
        closedown_->ProcessEvent(event);
      }
      break;
  }
}

namespace {

// The client over a NATS cluster. The credentials prove the workstation: a GXP_WORKSTATION that
// says otherwise is refused.
std::unique_ptr<HubClient> CreateNatsClient(const ClientSettings& settings,
                                            const Installation& installation, wxString* error) {
  // The link's lines go to the client's log once there is a client.
  auto owner = std::make_shared<std::atomic<HubClient*>>(nullptr);
  NatsLinkOptions options;
  options.servers = settings.nats;
  options.credentials = settings.natsCreds;
  options.authority = settings.natsCa;
  options.installation = installation;
  options.log = [owner](const wxString& line) {
    if (HubClient* client = owner->load()) client->ListenerLog(line);
  };
  unsigned proven = 0;
  if (!CheckNatsOptions(options, &proven, error)) return nullptr;
  ClientSettings effective = settings;
  if (proven != 0) {
    if (settings.workstationSet && settings.workstation != proven) {
      *error =
          wxString::Format("GXP_WORKSTATION is %u but the NATS credentials are workstation %u's",
                           settings.workstation, proven);
      return nullptr;
    }
    effective.workstation = proven;
  }
  options.workstation = effective.workstation;
  auto link = CreateNatsLink(options, error);
  if (!link) return nullptr;
  auto client = std::make_unique<HubClient>(effective, std::move(link));
  owner->store(client.get());
  return client;
}

}  // namespace

std::unique_ptr<HubClient> CreateClient(const ClientSettings& settings, wxString* error,
                                        wxString* note) {
  Installation installation;
  {
    // The parser's own messages would stand beside the caller's report of `error`.
    wxLogNull quiet;
    if (!installation.Load(settings.configPath, error, note)) return nullptr;
  }
  ksRouterManager::Get()->SetInstallation(installation);
  ksWorkstations::Get()->SetInstallation(installation);
  EmberRouterBackend::Register();

  std::unique_ptr<HubClient> client;
  if (!settings.nats.empty()) {
    if (!settings.hub.empty() || !settings.listen.empty()) {
      *error = "GXP_NATS cannot go with GXP_HUB or GXP_LISTEN: set one way to reach GXP";
      return nullptr;
    }
    client = CreateNatsClient(settings, installation, error);
    if (!client) return nullptr;
  } else if (!settings.hub.empty()) {
    auto link = CreateTcpLink(settings.hub, error, TcpLinkService::kEventLoop);
    if (!link) return nullptr;
    client = std::make_unique<HubClient>(settings, std::move(link));
  } else {
    auto hub = std::make_unique<HubCore>(installation);
    auto link = std::make_unique<LocalLink>(hub.get());
    HubCore* core = hub.get();
    client = std::make_unique<HubClient>(settings, std::move(link), std::move(hub));
    if (!settings.listen.empty()) {
      HubClient* owner = client.get();
      auto listener = std::make_unique<TcpServer>(
          core, [owner](const wxString& line) { owner->ListenerLog(line); });
      if (!listener->Start(settings.listen, error)) return nullptr;
      client->SetListener(std::move(listener));
    }
  }
  ksRouterManager::Get()->SetBackend(client.get());
  return client;
}
