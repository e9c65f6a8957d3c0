// A router that is an Ember+ matrix: the router library's backend for a router entry with
// protocol="emberplus". It follows the matrix on every instance (labels become the packages'
// short names, every connection the provider reports becomes a route-made event) and turns a
// route request into a connection request. Destination and source packages are the matrix's
// targets and sources plus one, so package 1 is target (or source) 0.
//
// Who may move routes is the caller's business, as with the simulated routers: the switches
// ask only on the TxRx instance; every instance follows the reports.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <map>
#include <memory>

#include "services/ksRouter.h"

namespace ember {
class EmberConsumer;
}

class EmberRouterBackend : public RouterBackend {
 public:
  // Starts following the matrix that `definition` names. `router` (not owned) is the router
  // this backend belongs to; events reach it on the main thread. An incomplete definition is
  // logged and gives a backend that sends nothing.
  EmberRouterBackend(const RouterDefinition& definition, ksRouter* router);
  ~EmberRouterBackend() override;

  // Makes the router library build this backend for every router entry with
  // protocol="emberplus".
  static void Register();

  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  // Reports the connections last read for first..last (after the caller's handler returns).
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;

 private:
  void Log(const wxString& text);
  void Connection(unsigned target, const std::vector<uint32_t>& sources);

  wxEvtHandler pump_;  // carries the consumer's news to the main thread
  ksRouter* router_;
  wxString name_;
  wxString where_;  // host:port, for log lines
  bool everReady_ = false;
  std::map<unsigned, unsigned> routing_;  // destination -> source package, as last reported
  std::unique_ptr<ember::EmberConsumer> consumer_;  // declared last: stops first
};
