// The router library: audio routers with source and destination packages, route-made events
// and the workstation-name directory.
//
// The real library is closed; this stand-in keeps router definitions from installation.xml in
// the process and reaches the (simulated) routers through a RouterBackend, which is the hub
// connection. Route-made events come back through ksRouterManager::RouteMade on the main thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "services/Installation.h"

class ksRouter;

// Where route requests go: the hub that simulates the routers.
class RouterBackend {
 public:
  virtual ~RouterBackend() = default;
  virtual void RouterSwitch(const wxString& router, unsigned source, unsigned destination) = 0;
  virtual void RouterPoll(const wxString& router, unsigned first, unsigned last) = 0;
};

class ksSearchObject {
 public:
  virtual ~ksSearchObject() = default;
  // The text stored under `key` ("" when none).
  wxString GetString(int key) const;
  void SetString(int key, const wxString& text) { strings_[key] = text; }

 private:
  std::map<int, wxString> strings_;
};

class ksPackage : public ksSearchObject {
 public:
  enum Key { SHORT = 1 };
  ksPackage(ksRouter* router, unsigned index) : router_(router), index_(index) {}
  unsigned GetIndex() const { return index_; }
  ksRouter* GetRouter() const { return router_; }

 private:
  ksRouter* router_;  // not owned
  unsigned index_;
};

class ksSourcePackage : public ksPackage {
 public:
  using ksPackage::ksPackage;
};

class ksDestinationPackage : public ksPackage {
 public:
  using ksPackage::ksPackage;
  // The source now routed here; null until a route is known.
  ksSourcePackage* GetSource() const { return source_; }
  void SetSource(ksSourcePackage* source) { source_ = source; }

 private:
  ksSourcePackage* source_ = nullptr;  // not owned
};

class ksRouterEvent : public wxEvent {
 public:
  ksRouterEvent(wxEventType type = wxEVT_NULL, ksRouter* router = nullptr,
                ksDestinationPackage* destination = nullptr)
      : wxEvent(0, type), router_(router), destination_(destination) {}
  ksRouter* GetRouter() const { return router_; }
  // The destination whose route was made; null means: ignore the event.
  ksDestinationPackage* GetDestinationPackage() const { return destination_; }
  wxEvent* Clone() const override { return new ksRouterEvent(*this); }

 private:
  ksRouter* router_;
  ksDestinationPackage* destination_;
};

wxDECLARE_EVENT(wxEVT_ROUTER_ROUTEMADE, ksRouterEvent);

class ksRouter {
 public:
  ksRouter(const RouterDefinition& definition, RouterBackend* backend);
  const wxString& GetName() const { return name_; }

  // `view` (not owned) receives wxEVT_ROUTER_ROUTEMADE of this router.
  void AddView(wxEvtHandler* view);
  void RemoveView(wxEvtHandler* view);
  const std::vector<wxEvtHandler*>& GetViews() const { return views_; }

  // Requests a route; the outcome comes back as a route-made event.
  void Switch(unsigned source, unsigned destination);
  // Asks for route-made events of destinations first..last.
  void PollRoutings(unsigned first, unsigned last);

  ksSourcePackage* GetSourcePackage(unsigned index) const;
  ksDestinationPackage* GetDestinationPackage(unsigned index) const;

  // A route was made (or reported): update the destination and tell every view.
  void RouteMade(unsigned source, unsigned destination);

  // The source package that stands for "no single source" (a destination left unconnected, or
  // carrying a mix): reported, it leaves a switch's level without a source (-1).
  static constexpr unsigned kNoSource = 0xFFFFFFFF;
  // Adds the missing packages 1..sources, 1..destinations and kNoSource, for a router that
  // learns its size at run time. Packages are never removed: events and views point at them.
  void AddPackages(unsigned sources, unsigned destinations);
  // Sets the short name of source (or destination) package `index`, if there is one.
  void SetShortName(bool source, unsigned index, const wxString& name);
  // A backend of this router's own (an Ember+ matrix), used instead of the shared one.
  void SetOwnBackend(std::unique_ptr<RouterBackend> backend);

  // Whether the router is reached now: a simulated router always is (through the hub); an
  // Ember+ router from its provider's first complete read until the provider is lost.
  bool IsConnected() const { return connected_; }
  // Records a change of connection and tells the status listener (main thread).
  void SetConnected(bool connected);
  // Called after each change of IsConnected.
  void SetStatusListener(std::function<void()> listener) { statusListener_ = std::move(listener); }

 private:
  wxString name_;
  bool connected_ = true;
  std::function<void()> statusListener_;
  RouterBackend* backend_;  // not owned; may be null (requests go nowhere)
  std::vector<wxEvtHandler*> views_;
  std::map<unsigned, std::unique_ptr<ksSourcePackage>> sources_;
  std::map<unsigned, std::unique_ptr<ksDestinationPackage>> destinations_;
  std::unique_ptr<RouterBackend> ownBackend_;  // declared last: goes first, before the packages
};

class ksRouterManager {
 public:
  using RouterMap = std::map<wxString, std::unique_ptr<ksRouter>>;
  // Builds the backend of a router whose installation entry names a protocol. `router` (not
  // owned) is the router the backend is made for; it owns the backend.
  using BackendFactory =
      std::function<std::unique_ptr<RouterBackend>(const RouterDefinition&, ksRouter* router)>;

  static ksRouterManager* Get();

  // Site description and backend; set once by whoever sets up the client. Not owned.
  void SetInstallation(const Installation& installation) { installation_ = installation; }
  void SetBackend(RouterBackend* backend) { backend_ = backend; }

  // Routers whose entry names `protocol` (lower case) get their own backend from `factory`,
  // in place of the shared one; a later registration of the protocol replaces an earlier one.
  // Set up by whoever sets up the client, before routers are loaded.
  void RegisterProtocol(const wxString& protocol, BackendFactory factory);

  // The router of that name, loaded on first use; null when the site has no such router, or
  // when its entry names a protocol that nobody registered (logged).
  ksRouter* LoadRouterAndDependencies(const wxString& name, bool dependencies);
  // Offline (a configuration check): routers are made without reaching anything, so an Ember+
  // router gets no connection to its provider.
  void SetOffline(bool offline) { offline_ = offline; }
  // Whether the installation describes a router of that (upper-case) name.
  bool IsDefined(const wxString& name) const { return installation_.routers.count(name) != 0; }
  RouterMap::const_iterator GetRouterBegin() const { return routers_.begin(); }
  RouterMap::const_iterator GetRouterEnd() const { return routers_.end(); }

  // Called on the main thread once a router is loaded and whenever a router's connection
  // changes (status boards show both).
  void SetStatusListener(std::function<void()> listener) { statusListener_ = std::move(listener); }

  // Called on the main thread when a route was made on `router`.
  void RouteMade(const wxString& router, unsigned source, unsigned destination);

  // Forgets every loaded router (tests).
  void Reset();

 private:
  Installation installation_;
  RouterBackend* backend_ = nullptr;
  bool offline_ = false;
  std::map<wxString, BackendFactory> protocols_;
  RouterMap routers_;
  std::function<void()> statusListener_;
};

class ksWorkstations {
 public:
  static ksWorkstations* Get();
  void SetInstallation(const Installation& installation) { installation_ = installation; }
  void LoadWorkstations();
  // The display name of a workstation; "" when unknown.
  wxString GetWorkstationName(unsigned workstation) const;

 private:
  Installation installation_;
  std::map<unsigned, wxString> names_;
};
