// The two ways the programs of a station meet, so that one end-to-end scenario runs over both:
// one gxp-hub on loopback, or a NATS cluster of three nodes with a certificate issued to every
// workstation the scenario uses. Programs are started with Settings(workstation) alone.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/NatsStation.h"

class E2ELinks {
 public:
  enum Kind { kHub, kNats };

  // Drivers of device 12 (`drivers`) and panels (`panels`) that may take part.
  E2ELinks(Kind kind, const std::vector<unsigned>& drivers, const std::vector<unsigned>& panels);
  bool Ok() const { return ok_; }
  // What a program needs in its environment to run as `workstation`.
  std::map<std::string, std::string> Settings(unsigned workstation) const;

  // gxp-panel ARGS as `workstation`, waited for.
  PanelResult Panel(unsigned workstation, const std::vector<std::string>& args) const;
  // gxp-panel watch 12 as workstation 99, once subscribed.
  std::unique_ptr<ChildProcess> Watch() const;
  // varnox --headless 12 as `workstation` on the configuration in `config`, once it has loaded.
  std::unique_ptr<E2EVarnox> StartDriver(unsigned workstation, const TestFolder& config) const;
  // The instance states of device 12 ("101T,102R"), as workstation 99 reads them.
  std::string Instances() const;

 private:
  Kind kind_;
  bool ok_ = false;
  std::unique_ptr<E2EHub> hub_;
  std::unique_ptr<NatsStation> station_;
};

// The name of a link kind, for parameterised tests ("Hub", "Nats").
std::string LinkName(E2ELinks::Kind kind);

// Runs gxp-panel ARGS as a workstation, on whichever link.
using PanelRunner =
    std::function<PanelResult(unsigned workstation, const std::vector<std::string>& args)>;

// A whole handover of Radio South FM Main (switch 21) from studio 3 (tarvin 13) to studio 1
// (11) with the example configuration, seen by `watch`: the four commands, then every tally the
// watch saw of the switch and the compare requests up to the end of the snatchback window, how
// long that window was, and the switch's slots as the cache and a poll have them afterwards.
struct HandoverSeen {
  std::vector<std::pair<unsigned, std::string>> watched, cached, polled;
  std::chrono::milliseconds window{0};
};
// False when a command was not written or the window did not close.
bool RunWholeHandover(const PanelRunner& panel, const ChildProcess& watch, HandoverSeen* seen);
// What each of those should be.
const std::vector<std::pair<unsigned, std::string>>& WholeHandoverTallies();
const std::vector<std::pair<unsigned, std::string>>& StudioOneOnAir();
