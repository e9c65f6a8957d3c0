/*
 * Builds and runs one device's driver. The constructor creates the helpers, which share log_,
 * creates one wxTimer per timer id, links the helpers through callbacks and binds the events that
 * feed them. Start reads the settings and then registers with the client, loads the configuration
 * and state file and fills the views. The destructor saves state and layout before clearing the
 * model singletons. modelLoaded_ decides whether the state file may be written.
 */
#include "shell/DriverCore.h"

#include "base/Clock.h"
#include "base/ksLog.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "services/ClientSettings.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"
#include "shell/CommandLine.h"
#include "shell/DriverView.h"

DriverCore::DriverCore(unsigned device, GXPClient* client, DriverView* view,
                       const wxString& appName, const wxString& userSettingsFile)
    : device_(device),
      client_(client),
      view_(view),
      appName_(appName),
      settings_(client->GetConfigPath(), appName, device, userSettingsFile),
      log_(view, client->GetLogPath(), appName, device),
      resilience_(device, client, view, &log_, this),
      loader_(device, &log_, this, this),
      grid_(view),
      parser_(&log_),
      status_([this] { return client_->IsTxRx(device_); },
              [this](unsigned slot, const wxString& text) { PublishSlot(slot, text); }),
      dispatcher_(device, client->GetInternalDeviceId(), client, &log_, &pollState_,
                  DispatchHandlers()),
      stateFile_(StateFile::PathFor(ClientSettings::FromEnvironment().statePath,
                                    client->GetConfigPath(), device),
                 &log_) {
  // Every id from kStateSaveTimer to kRecallResendTimer gets a timer that carries that id, so
  // OnTimer can switch on event.GetId().
  for (int id = kStateSaveTimer; id <= kRecallResendTimer; ++id) {
    timers_[id] = std::make_unique<wxTimer>(this, id);
  }
  // regions_ must exist before crash_, which is given regions_.get().
  regions_ = std::make_unique<RegionMonitor>(device, client, timers_[kRegionResponseTimer].get());
  // Without a regions_crash element the release waits the attribute's default, 3900 s; a
  // reloaded file without one keeps the value the last file gave.
  crash_ = std::make_unique<CrashScheduler>(
      device, client, &log_, regions_.get(),
      [this](unsigned slot, int column, const wxString& text) {
        grid_.SetCell(slot, column, text);
      },
      CrashTimers(), [this] { return loader_.GetRegionsTimeout(); });
  // The loader passes region elements to regions_, the same hand-off ConfigCheck makes with its
  // local monitor.
  loader_.SetRegionsLoader([this](const wxXmlNode& element) { regions_->LoadRegions(element); });
  masterCommands_ = std::make_unique<MasterCommands>(device, client, &log_, MasterHooks());
  // Triggers the periodic state save every 60 s through OnTimer's kStateSaveTimer case.
  timers_[kStateSaveTimer]->Start(60000);
  // The tick runs every 250 ms; the lambda reports whether holdoffs or snatchback windows are
  // pending.
  tick_ = std::make_unique<QuietTimer>(timers_[kTickTimer].get(), 250, [] {
    const NetworkManager* manager = NetworkManager::Get();
    return !manager->GetHoldoffWatch().empty() || !manager->GetSnatchbackWindow().empty();
  });
  // Every second while a crash time is armed; otherwise only for the regions' heartbeats.
  clock_ = std::make_unique<QuietTimer>(
      timers_[kCrashClockTimer].get(), 1000, [this] { return crash_->IsCrashTimeArmed(); },
      [] { return CrashScheduler::UntilNextHeartbeat(Clock::Now()); });

  // wxEVT_ROUTER_ROUTEMADE is not bound here; Start binds it after the model is loaded.
  Bind(wxEVT_TIMER, &DriverCore::OnTimer, this);
  Bind(wxEVT_NI_DEVICE_TXRX, &DriverCore::OnDriverModeChanged, this);
  Bind(wxEVT_NI_DEVICE, &DriverCore::OnSlotWritten, this);
  Bind(wxEVT_NI_DEVICE_POLL, &DriverCore::OnPoll, this);
  Bind(wxEVT_NI_ROUTER, &DriverCore::OnSlotChanged, this);
  Bind(wxEVT_NI_INFO, &DriverCore::OnSlotChanged, this);
  Bind(wxEVT_NI_GPI, &DriverCore::OnSlotChanged, this);
  Bind(wxEVT_NI_DISCONNECT, &DriverCore::OnDisconnect, this);
  Bind(wxEVT_KSLOG, &DriverCore::OnLogEvent, this);
  Bind(wxEVT_NETWORK_ROUTING_CHANGED, &DriverCore::OnRoutingChanged, this);

  // A reload requested through resilience_ runs the loader's ReloadConfiguration.
  resilience_.SetReloadPending(false);
  resilience_.SetReloadRoutine([this] { loader_.ReloadConfiguration(); });
  resilience_.SetTakeoverRoutine([this] {
    dispatcher_.PublishTakeover();
    status_.PublishUnmirrored();
  });
  // Refusals that the parser counts and QTR-ERROR log lines both reach status_.OnRefused.
  parser_.SetRefusalCounter([this] { status_.OnRefused(); });
  ksRouterManager::Get()->SetStatusListener(
      [this] { status_.ReadRouters(*ksRouterManager::Get()); });
  resilience_.SetAnnouncer([this](const wxString& text) { PublishSlot(AnnounceSlot, text); });
  NetworkManager::Get()->Init(device, true);
  ListenToNetworkManager();
  resilience_.SetRetryTimerStarter(
      [this](int milliseconds) { timers_[kTxRxRetryTimer]->StartOnce(milliseconds); });
  // ksLog starts sending to this handler only after every binding above exists; the destructor
  // stops it.
  ksLog::Get()->SetTarget(this);
}

// State and layout are saved before the model singletons are cleared, because SaveStateFile writes
// the loaded model.
DriverCore::~DriverCore() {
  log_.AddLog("Application close");
  SaveLayout();
  SaveStateFile();
  log_.CloseFile();
  ksRouterManager::Get()->SetStatusListener(nullptr);
  // This view is detached from each router before the handler is destroyed.
  for (auto router = ksRouterManager::Get()->GetRouterBegin();
       router != ksRouterManager::Get()->GetRouterEnd(); ++router) {
    router->second->RemoveView(this);
  }
  NetworkManager::Get()->Clear();
  TypeRegistry::Get()->Clear();
  WorkstationList::Get()->Clear();
  for (auto& timer : timers_) {
    if (timer) timer->Stop();
  }
  // Nothing may be posted to a handler that is going away.
  if (ksLog::Get()->GetTarget() == this) ksLog::Get()->SetTarget(nullptr);
}

wxTimer& DriverCore::GetTimer(TimerId id) { return *timers_[id]; }

bool DriverCore::Start(int gridColumns) {
  // If the ini is missing, Start returns false before registering with the client or loading
  // anything.
  if (!LoadSettings(gridColumns)) return false;
  internalDevice_ = client_->GetInternalDeviceId();
  dispatcher_.SetInternalDevice(internalDevice_);
  client_->Register(this, internalDevice_, device_, device_, false);
  client_->InfoPoll(internalDevice_, device_, device_, 0, false);
  ksWorkstations::Get()->LoadWorkstations();
  view_->SetTitle(wxString::Format("Varnox - Device %u", device_));
  // A file that cannot be read leaves the device running with an empty model, which must not
  // overwrite the last good state file.
  const bool loaded = loader_.LoadConfiguration();
  // LoadStateFile sets modelLoaded_ to true, and the next line sets it back to the load's result,
  // so after a failed load every SaveStateFile does nothing.
  LoadStateFile();
  modelLoaded_ = loaded;
  PopulateTree();
  PopulateGrid();
  CreateNetworkViews();
  // Publishes the crash slots: only once the start-up has registered this instance as the
  // device's driver, which follows Start, or the hub would refuse them.
  CallAfter([this] { crash_->Disable(); });
  // Route-made events only once everything they touch is loaded.
  Bind(wxEVT_ROUTER_ROUTEMADE, &DriverCore::OnRouteMade, this);
  return true;
}

MasterCommands::Hooks DriverCore::MasterHooks() {
  MasterCommands::Hooks hooks;
  // A workstation counts as master exactly when crash_->MayCrash accepts it.
  hooks.isMaster = [this](unsigned workstation) { return crash_->MayCrash(workstation); };
  hooks.reload = [this] { loader_.ReloadConfiguration(); };
  hooks.saveStateFile = [this] { SaveStateFile(); };
  hooks.setRegionTestMode = [this](bool on) { crash_->SetRegionTestMode(on); };
  hooks.regionTest = [this](const wxString& argument) { crash_->OnRegionTestCommand(argument); };
  hooks.gridCell = [this](unsigned slot, int column, const wxString& text) {
    grid_.SetCell(slot, column, text);
  };
  return hooks;
}

void DriverCore::SaveStateFile(bool periodic) {
  // Before a configuration has loaded, neither the periodic save nor the save on close writes
  // anything.
  if (modelLoaded_) stateFile_.Save(periodic);
}

CrashScheduler::Timers DriverCore::CrashTimers() {
  CrashScheduler::Timers timers;
  timers.enable = timers_[kCrashEnableTimer].get();
  timers.step = timers_[kCrashStepTimer].get();
  timers.recallResend = timers_[kRecallResendTimer].get();
  timers.release = timers_[kReleaseTimer].get();
  return timers;
}

bool DriverCore::LoadSettings(int gridColumns) {
  // The log limit comes from /General/MaxLog, which is 1000 when missing.
  log_.SetMaxLines(settings_.ReadMaxLog());
  workstation_ = client_->GetWorkstation();
  internalDevice_ = client_->GetInternalDeviceId();
  view_->ApplyLayout(settings_.ReadLayout(gridColumns));
  log_.SetLogToFile(settings_.ReadLogToFile());
  verbose_ = settings_.ReadVerbose();
  view_->SetVerboseChecked(verbose_);
  log_.AddLog("--Application start--");
  // The ini is read here in the same order ConfigCheck uses, and each problem becomes a log line.
  if (settings_.IniExists()) {
    log_.AddLog("Using configuration file: %s", settings_.GetIniPath());
    // Region keys are decrypted while the configuration loads: the secret comes first.
    std::vector<wxString> problems;
    SetHashKeyCipherSecret(settings_.ReadHashKeySecret(&problems));
    crash_->SetServiceWorkstation(settings_.ReadServiceWorkstation(&problems));
    regions_->SetResponseWindow(settings_.ReadRegionResponseWindow(&problems));
    for (const wxString& problem : problems) log_.AddLine(problem);
    return true;
  }
  view_->ShowMessageBox(
      "Configuration error",
      wxString::Format("Configuration file not found.\n\n%s", settings_.GetIniPath()),
      MessageIcon::kExclamation);
  return false;
}

void DriverCore::SaveLayout() {
  WindowLayout layout;
  // Size and position are kept only for a normal window.
  if (view_->CurrentLayout(&layout)) {
    // A window that is maximised or iconised keeps its last normal size and position.
    settings_.WriteLayout(layout, !layout.maximised && !layout.iconised);
  }
  // The log switches are written even when the view reports no layout, which is the case with
  // ConsoleView.
  settings_.WriteLogSwitches(log_.IsLoggingToFile(), verbose_);
}

void DriverCore::OnQuit() { view_->CloseView(); }

void DriverCore::OnClearLog() { log_.Clear(); }

// Flips the scroll lock and returns its new state.
bool DriverCore::ToggleScrollLock() {
  log_.SetScrollLock(!log_.GetScrollLock());
  return log_.GetScrollLock();
}

wxString DriverCore::GetAboutText() const {
  wxString compiler;
#if defined(__clang__)
  // The compiler string is fixed at build time from the compiler's predefined macros.
  compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
  compiler = "g++ " __VERSION__;
#else
  compiler = "unknown";
#endif
  return "Varnox " + ProgramVersion() + "\nCompiler version: " + compiler +
         wxString::Format("\n\nSystem Configuration\nksni_tevor version: %s\nTEVOR V%d",
                          client_->GetDllVersion(), client_->GetTEVORVersion());
}

void DriverCore::OnLogEvent(ksLogEvent& event) {
  // The engine's refusals of a command (by the switch, or of a crash) are its QTR-ERROR lines.
  if (event.GetDevice() == "QTR-ERROR") status_.OnRefused();
  // QTR-ERROR lines are counted above and are still logged like every other line.
  log_.AddLog("%s:  %s", event.GetDevice(), event.GetMessage());
}

SlotDispatcher::Handlers DriverCore::DispatchHandlers() {
  SlotDispatcher::Handlers handlers;
  handlers.masterCommand = [this](const wxString& text, unsigned workstation) {
    masterCommands_->OnMasterCommand(text, workstation);
  };
  handlers.compareResult = [this](const wxString& text) { masterCommands_->OnCompareResult(text); };
  handlers.switchCommand = [this](const wxString& text, unsigned workstation) {
    parser_.OnSwitchCommand(text, workstation);
  };
  handlers.statusAnswer = [this](unsigned slot, wxString* text) {
    return status_.Answer(slot, text);
  };
  handlers.statusMirrored = [this](unsigned slot, const wxString& text) {
    status_.OnMirrored(slot, text);
  };
  handlers.afterSwitchCommand = [this] {
    // A reload that was held back runs once the switch command has been handled.
    if (resilience_.IsReloadPending()) loader_.ReloadConfiguration();
  };
  handlers.crashCommand = [this](const wxString& text, unsigned workstation) {
    crash_->OnCrashCommand(text, workstation);
  };
  handlers.region = [this](unsigned slot, const wxString& text) {
    regions_->OnRegionSlot(slot, text);
  };
  handlers.instanceStates = [this](const wxString& text) { resilience_.ShowInstances(text); };
  handlers.switchMirrored = [this](unsigned number) {
    // A switch number the model does not know leaves the grid unchanged.
    if (const Switch* mirrored = NetworkManager::Get()->FindSwitch(number)) {
      grid_.ShowSwitchRows(*mirrored);
    }
  };
  return handlers;
}

void DriverCore::OnSlotWritten(wxNIEvent& event) { dispatcher_.OnSlotWritten(event); }

void DriverCore::OnPoll(wxNIEvent& event) {
  // The poll state is refreshed by crash_ and regions_ before the dispatcher answers the poll.
  crash_->FillPollState(&pollState_);
  regions_->FillPollState(&pollState_);
  dispatcher_.OnPoll(event);
}

void DriverCore::OnSlotChanged(wxNIEvent& event) { dispatcher_.OnSlotChanged(event); }

void DriverCore::OnDriverModeChanged(wxNIEvent&) { resilience_.UpdateDriverRegistration(); }

void DriverCore::OnDisconnect(wxNIEvent& event) {
  // The event names the hub; the process then ends with a failure status (AppStartup).
  log_.AddLog("Lost the connection to the hub at %s", event.GetData());
  // Losing the hub closes the view, which with ConsoleView ends the main loop.
  view_->CloseView();
}

void DriverCore::OnRouteMade(ksRouterEvent& event) { NetworkManager::Get()->OnRouteMade(event); }

void DriverCore::OnTimer(wxTimerEvent& event) {
  switch (event.GetId()) {
    case kStateSaveTimer:
      SaveStateFile(true);
      break;
    case kTickTimer:
      OnTick();
      break;
    case kTxRxRetryTimer:
      resilience_.OnTxRxRetryTimer();
      break;
    case kCrashEnableTimer:
      crash_->OnCrashEnableExpired();
      break;
    case kCrashClockTimer:
      crash_->OnCrashClock();
      // AfterTick follows the crash clock's work, so the next interval is decided after its state
      // has changed.
      clock_->AfterTick();
      break;
    case kCrashStepTimer:
      crash_->OnCrashStep();
      break;
    case kReleaseTimer:
      crash_->OnRelease();
      break;
    case kRegionResponseTimer:
      regions_->OnResponseTimeout();
      break;
    case kRecallResendTimer:
      crash_->OnRecallResend();
      break;
    // Ids without a case are ignored.
    default:
      break;
  }
}

void DriverCore::OnTick() {
  NetworkManager* manager = NetworkManager::Get();
  manager->CheckHoldoffs();
  // A pending reload runs only when the snatchback check returns true.
  if (manager->CheckSnatchbackTimeouts() && resilience_.IsReloadPending()) {
    loader_.ReloadConfiguration();
  }
  tick_->AfterTick();
}

void DriverCore::OnRoutingChanged(NetworkEvent& event) { grid_.OnRoutingChanged(event); }

bool DriverCore::IsTxRx() { return client_->IsTxRx(device_); }

bool DriverCore::IsHandoverPending() { return NetworkManager::Get()->IsHandoverPending(); }

void DriverCore::RemoveNetworkViews() { view_->RemoveNetworkViews(); }

void DriverCore::ListenToNetworkManager() { NetworkManager::Get()->AddListener(this); }

void DriverCore::LoadStateFile() {
  // Called once a configuration has loaded.
  modelLoaded_ = true;
  stateFile_.Load([this](unsigned slot, const wxString& text) {
    dispatcher_.ApplySlotValue(slot, text, false);
  });
}

void DriverCore::PopulateTree() {
  // Views without configuration pages, such as ConsoleView, get no tree, and the tree is not
  // built.
  if (!view_->ShowsConfigurationPages()) return;
  tree_.PopulateTree();
  view_->ShowConfigurationTree(tree_.GetRoot());
}

void DriverCore::PopulateGrid() {
  grid_.PopulateGrid();
  // The refill empties every row, the crash rows too.
  if (crash_) crash_->ShowGridRows();
}

void DriverCore::CreateNetworkViews() { view_->CreateNetworkViews(); }

void DriverCore::StartTxRxRetryTimer(unsigned milliseconds) {
  // Only a reload that went ahead gets here.
  resilience_.OnConfigurationReloaded();
  timers_[kTxRxRetryTimer]->StartOnce(static_cast<int>(milliseconds));
}

void DriverCore::PublishSlot(unsigned slot, const wxString& text) {
  client_->SendInfoTally(device_, slot, text, 0, true, true);
}
