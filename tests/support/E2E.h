// Real processes for end-to-end tests: a gxp-hub on a free loopback port, varnox instances with
// their own HOME and workstation, and gxp-panel commands.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestFolder.h"

class E2EHub {
 public:
  // Starts gxp-hub with the example installation; Address() is empty when it did not start.
  E2EHub();
  const std::string& Address() const { return address_; }
  ChildProcess& Process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string address_;
};

class E2EVarnox {
 public:
  // `configPath`: folder with dev_NNN.ini, varnox_NNN.xml and installation.xml.
  // `environment` adds to (and overrides) the client settings given here.
  E2EVarnox(const std::string& hub, unsigned workstation, unsigned device = 12,
            const std::string& configPath = std::string(),
            const std::map<std::string, std::string>& environment = {});
  ChildProcess& Process() { return *process_; }
  const TestFolder& Home() const { return home_; }
  // Waits for a log line containing `text` (standard output).
  bool WaitFor(const std::string& text) const { return process_->WaitForOutput(text); }

 private:
  TestFolder home_;
  std::unique_ptr<ChildProcess> process_;
};

// A finished gxp-panel run.
struct PanelResult {
  int status = -1;
  std::string out, err;
  // (slot, text) of every "SLOT<TAB>TEXT" line, texts unescaped.
  std::vector<std::pair<unsigned, std::string>> Lines() const;
};

// Runs gxp-panel --hub HUB --ws WS ARGS... and waits for it.
PanelResult RunPanel(const std::string& hub, unsigned workstation,
                     const std::vector<std::string>& args);
// Runs gxp-panel ARGS... with `settings` added to its environment (GXP_NATS and credentials, or
// GXP_HUB and GXP_WORKSTATION) and waits for it.
PanelResult RunPanelWith(const std::map<std::string, std::string>& settings,
                         const std::vector<std::string>& args);
// Starts gxp-panel watch in the background and waits until it is subscribed.
std::unique_ptr<ChildProcess> StartWatch(const std::string& hub, unsigned device);
// Lines of a panel's output, texts unescaped.
std::vector<std::pair<unsigned, std::string>> PanelLines(const std::string& output);

// The folder of the example configuration.
std::string ExampleConfig();
// Copies the example configuration into `folder`, with the switch type's snatchback window set
// to `snatchback` milliseconds.
void CopyExampleConfig(const TestFolder& folder, const std::string& snatchback);
// Polls `done` every 20 ms until it holds or the time is up; returns its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
