/*
 * Builds one of two links, a loopback gxp-hub or a NATS station, and hides the difference behind
 * Settings(workstation). Every panel, watch and driver started here takes those settings as its
 * environment. The constructor sets ok_: with a hub it only needs an address, and with NATS every
 * certificate issue and the start must succeed. RunWholeHandover drives a full switch handover
 * through a PanelRunner and records what a watch, the cache and a poll saw, for comparison with
 * WholeHandoverTallies and StudioOneOnAir.
 */
#include "support/E2ELinks.h"

#include <algorithm>
#include <chrono>

E2ELinks::E2ELinks(Kind kind, const std::vector<unsigned>& drivers,
                   const std::vector<unsigned>& panels)
    : kind_(kind) {
  if (kind == kHub) {
    hub_ = std::make_unique<E2EHub>();
    ok_ = !hub_->Address().empty();
    return;
  }
  station_ = std::make_unique<NatsStation>();
  ok_ = station_->Ok();
  // `ok_ && ...` stops issuing after the first failure, because the right side is not evaluated
  // once ok_ is false.
  for (unsigned driver : drivers) ok_ = ok_ && station_->Issue(driver, {12});
  for (unsigned panel : panels) ok_ = ok_ && station_->Issue(panel);
  ok_ = ok_ && station_->StartAll();
}

std::map<std::string, std::string> E2ELinks::Settings(unsigned workstation) const {
  // On the NATS link hub_ is null, so this branch must come before any use of hub_.
  if (kind_ == kNats) return station_->Settings(workstation);
  return {{"GXP_HUB", hub_->Address()}, {"GXP_WORKSTATION", std::to_string(workstation)}};
}

PanelResult E2ELinks::Panel(unsigned workstation, const std::vector<std::string>& args) const {
  return RunPanelWith(Settings(workstation), args);
}

std::unique_ptr<ChildProcess> E2ELinks::Watch() const {
  // This is the same watch as StartWatch, as workstation 99 on device 12, but it is configured
  // through the link's settings instead of flags.
  auto watch = std::make_unique<ChildProcess>(
      std::vector<std::string>{BuiltProgram("gxp-panel"), "watch", "12"}, Settings(99));
  watch->WaitForError("gxp-panel: watching device");
  return watch;
}

std::unique_ptr<E2EVarnox> E2ELinks::StartDriver(unsigned workstation,
                                                 const TestFolder& config) const {
  // On NATS the hub argument is empty. Settings(workstation) goes in as `environment`, which
  // overrides E2EVarnox's own client settings, so with a hub GXP_HUB and GXP_WORKSTATION are set
  // again to the same values.
  auto varnox = std::make_unique<E2EVarnox>(kind_ == kHub ? hub_->Address() : "", workstation, 12,
                                            config.Path().ToStdString(), Settings(workstation));
  // The first driver of a new cluster waits for the nodes to elect their leaders.
  varnox->Process().WaitForOutput("Crash is now disabled", std::chrono::seconds(30));
  // The driver is returned even if the 30 s wait ran out.
  return varnox;
}

std::string E2ELinks::Instances() const {
  // Reads slot 1000 of device 12 as workstation 99. The result is the first line's text, or empty
  // when the panel printed no line.
  const auto lines = Panel(99, {"read", "1000", "12"}).Lines();
  return lines.empty() ? std::string() : lines[0].second;
}

std::string LinkName(E2ELinks::Kind kind) { return kind == E2ELinks::kHub ? "Hub" : "Nats"; }

const std::vector<std::pair<unsigned, std::string>>& WholeHandoverTallies() {
  // A function-local static, built on the first call and returned by reference.
  static const std::vector<std::pair<unsigned, std::string>> tallies = {
      {212, "1"},
      {213, "13"},  // offered
      {212, "3"},
      {211, "1"},
      {214, "11"},              // requested: next source studio 1
      {4, "CHECK:21:103,101"},  // compare the two studios' monitors
      {212, "4"},               // released
      {212, "5"},
      {211, "3"},  // accepted: studio 3 waits as next source
      {210, "1"},  // both routers now carry studio 1
      {212, "0"},
      {213, "0"},
      {211, "-2"},
      {214, "0"},
      {216, ""},  // snatchback window over
      {4, "STOP:21:"},
  };
  return tallies;
}

const std::vector<std::pair<unsigned, std::string>>& StudioOneOnAir() {
  static const std::vector<std::pair<unsigned, std::string>> slots = {
      {210, "1"}, {211, "-2"}, {212, "0"}, {213, "0"}, {214, "0"}};
  return slots;
}

bool RunWholeHandover(const PanelRunner& panel, const ChildProcess& watch, HandoverSeen* seen) {
  for (const auto& [workstation, text] :
       std::vector<std::pair<unsigned, std::string>>{{13, "OFFER:21`13"},
                                                     {11, "REQUEST:21`11"},
                                                     {13, "RELEASE:21`13"},
                                                     {11, "ACCEPT:21`11"}}) {
    // The four writes go to slot 2 of device 12 in this order, each as its own workstation. The
    // first non-zero exit returns false and leaves *seen untouched.
    if (panel(workstation, {"write", "12", "2", text}).status != 0) return false;
  }
  // The window runs from the end of the ACCEPT write until the watch's STOP line was found, so it
  // includes up to one 20 ms polling step. If STOP never came, it is about the 10 s default
  // timeout.
  const auto accepted = std::chrono::steady_clock::now();
  const std::pair<unsigned, std::string> stop = {4, "STOP:21:"};
  const bool ended = WaitUntil([&] {
    const auto lines = PanelLines(watch.Stdout());
    return std::find(lines.begin(), lines.end(), stop) != lines.end();
  });
  seen->window = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - accepted);
  // Only switch 21 and the compare requests: the driver's status slots change on their own.
  seen->watched.clear();
  for (const auto& line : PanelLines(watch.Stdout())) {
    // Keeps slot 4 and slots 210 to 219, in the order the watch printed them.
    if (line.first == 4 || (line.first >= 210 && line.first <= 219)) seen->watched.push_back(line);
  }
  // The cluster stores values behind the driver's back: the cache may lag a moment.
  WaitUntil([&] {
    seen->cached = panel(99, {"read", "12", "210", "214"}).Lines();
    return seen->cached == StudioOneOnAir();
  });
  seen->polled = panel(55, {"poll", "12", "210", "214", "--timeout", "3"}).Lines();
  // Reports only whether STOP was seen; differences in cached or polled are left to the caller.
  return ended;
}
