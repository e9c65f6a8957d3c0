// The processes a benchmark path runs on loopback, shared by the benchmarks that time a driver
// against its floor: the configuration folder (the example installation, or the largest one), a
// gxp-hub or the driver's own listener, the driver, or the floor's relay and engine-less driver
// (Floor.h). The benchmark adds its own clients on Address().
#pragma once

#include <wx/filefn.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Floor.h"
#include "FullScale.h"
#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/TestFolder.h"

namespace bench_rig {

enum Path { kHub, kHubFloor, kListener, kListenerFloor, kPathCount };
constexpr const char* kPathNames[] = {"Hub", "HubFloor", "Listener", "ListenerFloor"};

// What a driver of `workstation` runs with: its own HOME, the configuration in `config`, its log
// file in HOME.
inline std::map<std::string, std::string> DriverSettings(const TestFolder& home,
                                                         const TestFolder& config,
                                                         unsigned workstation) {
  return {{"HOME", home.Path().ToStdString()},
          {"GXP_WORKSTATION", std::to_string(workstation)},
          {"GXP_CONFIG_PATH", config.Path().ToStdString()},
          {"GXP_LOG_PATH", home.File("log").ToStdString()}};
}

// The full-scale configuration spreads its switches over this many networks.
constexpr unsigned kFullScaleNetworks = 20;

// Writes device 12's configuration into `config`: a copy of the example installation (the
// driver saves its state file next to it), or with `fullScale` the largest one (FullScale.h).
inline bool WriteConfiguration(const TestFolder& config, bool fullScale, std::string* error) {
  if (fullScale) {
    config.Write("varnox_012.xml", full_scale::Configuration(kFullScaleNetworks));
    config.Write("installation.xml", full_scale::InstallationFile());
    config.Write("dev_012.ini", "[General]\nMaxLog=1000\n");
    return true;
  }
  for (const char* name : {"dev_012.ini", "varnox_012.xml", "installation.xml"}) {
    if (!wxCopyFile(wxString(ExampleConfig()) + "/" + name, config.File(name))) {
      *error = std::string("cannot copy ") + name;
      return false;
    }
  }
  return true;
}

// Starts the driver with `settings` (HOME, GXP_WORKSTATION, GXP_CONFIG_PATH, GXP_LOG_PATH and
// GXP_HUB or GXP_LISTEN) and returns it once it has loaded; null with `error` set when it did not.
using DriverStarter = std::function<std::unique_ptr<ChildProcess>(
    const std::map<std::string, std::string>& settings, std::string* error)>;

class Processes {
 public:
  // `fullScale`: the largest installation (FullScale.h) in place of the example's.
  bool Start(Path path, bool fullScale, unsigned device, unsigned driverWorkstation,
             const DriverStarter& startDriver, std::string* error) {
    if (!WriteConfiguration(config_, fullScale, error)) return false;
    std::map<std::string, std::string> settings = DriverSettings(home_, config_, driverWorkstation);
    if (path == kHub) {
      hub_ = std::make_unique<E2EHub>();
      if (hub_->Address().empty()) {
        *error = "gxp-hub did not start: " + hub_->Process().Stderr();
        return false;
      }
      address_ = hub_->Address();
      settings["GXP_HUB"] = address_;
    } else if (path == kListener) {
      address_ = "127.0.0.1:" + std::to_string(FreePort());
      settings["GXP_LISTEN"] = address_;
      settings["GXP_HUB"] = "";  // the listener's own hub, whatever the environment says
    } else {
      return floor_bench::StartFloor(path == kListenerFloor, device, driverWorkstation, &relay_,
                                     &floorDriver_, &address_, error);
    }
    driver_ = startDriver(settings, error);
    return driver_ != nullptr;
  }

  // Where the clients connect: the hub, the listener or the floor's relay.
  const std::string& Address() const { return address_; }
  // The driver (null on the floor's paths), the hub (null but on the hub's path).
  ChildProcess* Driver() const { return driver_.get(); }
  E2EHub* Hub() const { return hub_.get(); }

 private:
  // Destroyed in reverse: the driver stops before the hub.
  TestFolder config_, home_;
  std::string address_;
  std::unique_ptr<E2EHub> hub_;
  std::unique_ptr<ChildProcess> relay_;
  std::unique_ptr<ChildProcess> floorDriver_;
  std::unique_ptr<ChildProcess> driver_;
};

}  // namespace bench_rig
