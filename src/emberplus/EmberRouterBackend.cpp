/*
 * Bridges an Ember+ consumer to a ksRouter. The constructor checks the definition, then wires the
 * consumer's callbacks; those run on the consumer's network thread, so each one only posts its
 * work through pump_ to the main thread, and only that posted work touches router_, routing_ or
 * everReady_. Package numbers are the matrix numbers plus one in both directions. routing_ keeps
 * the last reported source of each destination so that RouterPoll can replay it. The destructor
 * stops the consumer before it drops posted events.
 */
#include "emberplus/EmberRouterBackend.h"

#include "base/LogText.h"
#include "base/ksLog.h"
#include "emberplus/EmberConsumer.h"

EmberRouterBackend::EmberRouterBackend(const RouterDefinition& definition, ksRouter* router)
    : router_(router), name_(definition.name) {
  where_ = wxString::Format("%s:%u", definition.host, definition.port);
  std::vector<ember::EmberSession::Step> steps;
  const std::string path = definition.matrix.ToStdString(wxConvUTF8);
  // The port range is checked here, before the uint16_t cast below. A rejected definition leaves
  // consumer_ null, so later route requests are only logged as "no provider".
  if (definition.host.empty() || definition.port == 0 || definition.port > 65535 ||
      !ember::EmberSession::ParsePath(path, &steps)) {
    Log(
        wxString::Format("needs host, port (1-65535) and a matrix path such as "
                         "\"1.2.3\" or \"router/matrix\"; got host '%s', port %u, matrix '%s'",
                         definition.host, definition.port, definition.matrix));
    return;
  }

  ember::EmberConsumer::Events events;
  events.matrix = [this](uint32_t targets, uint32_t sources) {
    // The matrix callback gives targets then sources; AddPackages takes them in the opposite
    // order.
    pump_.CallAfter([this, targets, sources] { router_->AddPackages(sources, targets); });
  };
  events.label = [this](bool target, uint32_t number, const std::string& text) {
    pump_.CallAfter([this, target, number, text] {
      // Label numbers are shifted by one to package numbers, so label 0 names package 1.
      router_->SetShortName(!target, number + 1, wxString::FromUTF8(text.data(), text.size()));
    });
  };
  events.connection = [this](uint32_t target, const std::vector<uint32_t>& sources) {
    // The posted lambda captures `sources` by value because the callback's reference does not
    // outlive the call.
    pump_.CallAfter([this, target, sources] { Connection(target, sources); });
  };
  events.ready = [this](const ember::GlowPath& path, const std::string& identifier, int64_t,
                        uint32_t targets, uint32_t sources) {
    // The provider names its matrix: its text is escaped like any outside text in the log.
    const wxString line =
        wxString::Format("matrix '%s' (%s) at %s read: %u targets, %u sources",
                         EscapeForLog(wxString::FromUTF8(identifier.data(), identifier.size())),
                         ember::PathText(path), where_, targets, sources);
    pump_.CallAfter([this, line] {
      // everReady_ stays true after the first read, so a later loss is logged as "lost" rather
      // than "unreachable".
      everReady_ = true;
      Log(line);
      router_->SetConnected(true);
    });
  };
  events.lost = [this](const std::string& reason) {
    // The reason is escaped on the network thread and only the escaped text is posted.
    const wxString why = EscapeForLog(wxString::FromUTF8(reason.data(), reason.size()));
    pump_.CallAfter([this, why] {
      Log(wxString::Format("provider %s %s (%s); retrying", where_,
                           everReady_ ? "lost" : "unreachable", why));
      router_->SetConnected(false);
    });
  };
  events.log = [this](const std::string& line) {
    // Carries the provider's refusal reasons.
    const wxString text = EscapeForLog(wxString::FromUTF8(line.data(), line.size()));
    pump_.CallAfter([this, text] { Log(text); });
  };
  consumer_ = std::make_unique<ember::EmberConsumer>(definition.host.ToStdString(wxConvUTF8),
                                                     static_cast<uint16_t>(definition.port), path,
                                                     std::move(events));
  consumer_->Start();
}

void EmberRouterBackend::Register() {
  ksRouterManager::Get()->RegisterProtocol(
      "emberplus", [](const RouterDefinition& definition, ksRouter* router) {
        return std::make_unique<EmberRouterBackend>(definition, router);
      });
}

EmberRouterBackend::~EmberRouterBackend() {
  // Order matters: once the consumer is gone no new CallAfter can be queued, and only then are the
  // queued ones discarded so none runs on a destroyed backend.
  consumer_.reset();  // no callback after this
  pump_.DeletePendingEvents();
}

void EmberRouterBackend::Log(const wxString& text) {
  ksLog::Get()->Log("Ember+", wxString::Format("Router '%s': %s", name_, text));
}

void EmberRouterBackend::Connection(unsigned target, const std::vector<uint32_t>& sources) {
  // Example: target 0 with sources {3} becomes destination 1 with source 4, and sources {} or {1,
  // 2} become kNoSource.
  const unsigned destination = target + 1;
  // One source is a route; none, or a mix on an N-to-N matrix, is no single source.
  const unsigned source = sources.size() == 1 ? sources[0] + 1 : ksRouter::kNoSource;
  routing_[destination] = source;
  router_->RouteMade(source, destination);
}

void EmberRouterBackend::RouterSwitch(const wxString&, unsigned source, unsigned destination) {
  // Packages start at 1, so 0 names no package, and kNoSource cannot be requested as a route.
  if (source == 0 || destination == 0 || source == ksRouter::kNoSource) {
    Log(wxString::Format("route of source %u to destination %u refused: no such package", source,
                         destination));
    return;
  }
  if (!consumer_) {
    Log(wxString::Format("route of source %u to destination %u not sent: no provider", source,
                         destination));
    return;
  }
  // Converted back to matrix numbers; the consumer checks the range itself and reports through
  // `log`.
  consumer_->RequestConnection(destination - 1, source - 1);
}

void EmberRouterBackend::RouterPoll(const wxString&, unsigned first, unsigned last) {
  // The map is ordered, so the walk starts at `first` and stops past `last`. Each report is
  // posted, so it arrives after the caller's handler returns.
  for (auto route = routing_.lower_bound(first); route != routing_.end() && route->first <= last;
       ++route) {
    const unsigned source = route->second, destination = route->first;
    pump_.CallAfter([this, source, destination] { router_->RouteMade(source, destination); });
  }
}
