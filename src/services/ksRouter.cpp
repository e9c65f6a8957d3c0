/*
 * Keeps the site's routers in the process, each owning its source and destination packages keyed
 * by index, and loads them on first use from the installation description. Switch and PollRoutings
 * only forward to a backend; reports come back through ksRouterManager::RouteMade, which finds the
 * router by name and calls ksRouter::RouteMade to set the destination's source and send
 * wxEVT_ROUTER_ROUTEMADE to each registered view. A router whose entry names a protocol gets its
 * own backend from a registered factory and starts disconnected. Its connection changes, and each
 * new load, reach the manager's status listener. Workstation names are copied from the
 * installation on request.
 */
#include "services/ksRouter.h"

#include <algorithm>

#include "base/ksLog.h"

wxDEFINE_EVENT(wxEVT_ROUTER_ROUTEMADE, ksRouterEvent);

wxString ksSearchObject::GetString(int key) const {
  const auto found = strings_.find(key);
  return found == strings_.end() ? wxString() : found->second;
}

ksRouter::ksRouter(const RouterDefinition& definition, RouterBackend* backend)
    : name_(definition.name), backend_(backend) {
  // Packages are numbered from 1, so sources = 3 gives keys 1, 2 and 3. kNoSource is not made
  // here; only AddPackages adds it.
  for (unsigned index = 1; index <= definition.sources; ++index) {
    auto package = std::make_unique<ksSourcePackage>(this, index);
    const auto name = definition.sourceNames.find(index);
    if (name != definition.sourceNames.end()) package->SetString(ksPackage::SHORT, name->second);
    sources_[index] = std::move(package);
  }
  for (unsigned index = 1; index <= definition.destinations; ++index) {
    auto package = std::make_unique<ksDestinationPackage>(this, index);
    const auto name = definition.destinationNames.find(index);
    if (name != definition.destinationNames.end()) {
      package->SetString(ksPackage::SHORT, name->second);
    }
    destinations_[index] = std::move(package);
  }
}

void ksRouter::AddView(wxEvtHandler* view) {
  // A view added twice is kept once, so it gets one event per route.
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void ksRouter::RemoveView(wxEvtHandler* view) {
  // Erase-remove drops every occurrence; a view that was never added is a no-op.
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void ksRouter::Switch(unsigned source, unsigned destination) {
  // Without a backend the request is dropped and no route-made event follows.
  if (backend_) backend_->RouterSwitch(name_, source, destination);
}

void ksRouter::PollRoutings(unsigned first, unsigned last) {
  if (backend_) backend_->RouterPoll(name_, first, last);
}

ksSourcePackage* ksRouter::GetSourcePackage(unsigned index) const {
  const auto found = sources_.find(index);
  return found == sources_.end() ? nullptr : found->second.get();
}

ksDestinationPackage* ksRouter::GetDestinationPackage(unsigned index) const {
  const auto found = destinations_.find(index);
  return found == destinations_.end() ? nullptr : found->second.get();
}

void ksRouter::AddPackages(unsigned sources, unsigned destinations) {
  for (unsigned index = 1; index <= sources; ++index) {
    // Existing packages are kept, so the pointers destinations and events hold stay valid. A later
    // call with smaller counts removes nothing.
    if (!sources_.count(index)) sources_[index] = std::make_unique<ksSourcePackage>(this, index);
  }
  if (!sources_.count(kNoSource)) {
    sources_[kNoSource] = std::make_unique<ksSourcePackage>(this, kNoSource);
  }
  for (unsigned index = 1; index <= destinations; ++index) {
    if (!destinations_.count(index)) {
      destinations_[index] = std::make_unique<ksDestinationPackage>(this, index);
    }
  }
}

void ksRouter::SetShortName(bool source, unsigned index, const wxString& name) {
  // Both branches are cast to the common base because the conditional operator needs one type.
  ksPackage* package = source ? static_cast<ksPackage*>(GetSourcePackage(index))
                              : static_cast<ksPackage*>(GetDestinationPackage(index));
  if (package) package->SetString(ksPackage::SHORT, name);
}

void ksRouter::SetOwnBackend(std::unique_ptr<RouterBackend> backend) {
  // From here requests go to the owned backend; the shared one given at construction is no longer
  // used.
  ownBackend_ = std::move(backend);
  backend_ = ownBackend_.get();
}

void ksRouter::RouteMade(unsigned source, unsigned destination) {
  ksDestinationPackage* target = GetDestinationPackage(destination);
  ksSourcePackage* routed = GetSourcePackage(source);
  // A report naming an index with no package is ignored entirely. kNoSource only has a package
  // after AddPackages.
  if (!target || !routed) return;
  target->SetSource(routed);
  // A view may remove itself while handling the event: walk a copy.
  const std::vector<wxEvtHandler*> views = views_;
  for (wxEvtHandler* view : views) {
    // A fresh event per view, so state one view's handlers set on it does not carry over to the
    // next.
    ksRouterEvent event(wxEVT_ROUTER_ROUTEMADE, this, target);
    view->ProcessEvent(event);
  }
}

ksRouterManager* ksRouterManager::Get() {
  // Created on the first call; one instance per process.
  static ksRouterManager manager;
  return &manager;
}

void ksRouterManager::RegisterProtocol(const wxString& protocol, BackendFactory factory) {
  protocols_[protocol] = std::move(factory);
}

ksRouter* ksRouterManager::LoadRouterAndDependencies(const wxString& name, bool) {
  const auto loaded = routers_.find(name);
  // A loaded router is returned as it is; changes to the installation afterwards do not rebuild
  // it.
  if (loaded != routers_.end()) return loaded->second.get();
  const auto definition = installation_.routers.find(name);
  if (definition == installation_.routers.end()) return nullptr;
  // Built with the shared backend; a protocol entry may replace it below.
  auto router = std::make_unique<ksRouter>(definition->second, backend_);
  if (!definition->second.protocol.empty()) {
    const auto factory = protocols_.find(definition->second.protocol);
    if (factory == protocols_.end()) {
      ksLog::Get()->Log("Router", wxString::Format("Router '%s': unknown protocol '%s'", name,
                                                   definition->second.protocol));
      // The router just made is destroyed and not stored, so each later call retries and logs
      // again.
      return nullptr;
    }
    // A router of a provider is not connected until its provider has been read.
    router->SetConnected(false);
    // Reads the manager's listener when called, so a listener set after loading still receives the
    // router's changes.
    router->SetStatusListener([this] {
      if (statusListener_) statusListener_();
    });
    // Offline, the router keeps the shared backend and stays disconnected.
    if (!offline_) router->SetOwnBackend(factory->second(definition->second, router.get()));
  }
  ksRouter* result = router.get();
  routers_.emplace(name, std::move(router));
  // Only a new load notifies; returning a cached router does not.
  if (statusListener_) statusListener_();
  return result;
}

void ksRouter::SetConnected(bool connected) {
  // Setting the current value again does not notify.
  if (connected == connected_) return;
  connected_ = connected;
  if (statusListener_) statusListener_();
}

void ksRouterManager::RouteMade(const wxString& router, unsigned source, unsigned destination) {
  const auto found = routers_.find(router);
  // A report for a router that is not loaded is dropped.
  if (found != routers_.end()) found->second->RouteMade(source, destination);
}

// Each router's packages are destroyed with it; the next load rebuilds it from the installation.
void ksRouterManager::Reset() { routers_.clear(); }

ksWorkstations* ksWorkstations::Get() {
  static ksWorkstations workstations;
  return &workstations;
}

// Copies the names at this call; a later SetInstallation needs another call to take effect.
void ksWorkstations::LoadWorkstations() { names_ = installation_.workstations; }

wxString ksWorkstations::GetWorkstationName(unsigned workstation) const {
  const auto found = names_.find(workstation);
  return found == names_.end() ? wxString() : found->second;
}
