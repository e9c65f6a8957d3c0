/*
 * Writes the model in Prometheus text exposition. Each family is a Header with its HELP and TYPE
 * lines, followed at once by its Sample lines, so a family's samples stay together. Per-device
 * families take one sample per entry of Devices(), in device-number order. Per-switch families
 * walk the configured labels network by platform by switch, and look up each switch's live state
 * by its number. Label values pass through MetricLabelValue. Unknown values become 0 or -1, as
 * each family's help text says.
 */
#include "board/BoardMetrics.h"

#include <functional>

namespace {

std::string Utf8(const wxString& text) {
  // Copies the bytes together with their length.
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

void Header(std::string* out, const char* name, const char* type, const char* help) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string* out, const char* name, const std::string& labels, long long value) {
  *out += name;
  // With no labels the braces are left out: Sample(out, "x", "", 1) writes "x 1".
  if (!labels.empty()) *out += "{" + labels + "}";
  *out += " " + std::to_string(value) + "\n";
}

std::string DeviceLabel(unsigned device) { return "device=\"" + std::to_string(device) + "\""; }

// One family with a sample per device.
void PerDevice(std::string* out, const BoardModel& model, const char* name, const char* help,
               const std::function<long long(const BoardDevice&)>& value) {
  Header(out, name, "gauge", help);
  for (const auto& d : model.Devices()) Sample(out, name, DeviceLabel(d.first), value(d.second));
}

// One family with a sample per switch.
void PerSwitch(std::string* out, const BoardModel& model, const char* name, const char* help,
               const std::function<long long(const BoardSwitch&)>& value) {
  Header(out, name, "gauge", help);
  for (const auto& d : model.Devices()) {
    for (const auto& network : d.second.labels.networks) {
      for (const auto& platform : network.platforms) {
        for (const auto& label : platform.switches) {
          // Device 3, network "Radio North", platform "FM", switch "Main", number 12 give
          // device="3",network="Radio North",platform="FM",switch="Main",number="12".
          const std::string labels =
              DeviceLabel(d.first) + ",network=\"" + MetricLabelValue(network.name) +
              "\",platform=\"" + MetricLabelValue(platform.name) + "\",switch=\"" +
              MetricLabelValue(label.id) + "\",number=\"" + std::to_string(label.number) + "\"";
          // at() relies on the model holding an entry for every labelled number: the constructor
          // creates one per label, and FindOrAddSwitch adds the label and the entry together.
          Sample(out, name, labels, value(d.second.switches.at(label.number)));
        }
      }
    }
  }
}

}  // namespace

std::string MetricLabelValue(const wxString& text) {
  std::string out;
  // Works on the UTF-8 bytes. Bytes of multi-byte characters are never ASCII, so they pass through
  // unchanged and only the three ASCII characters are escaped: a"b becomes a\"b.
  for (const char c : Utf8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string BoardMetrics(const BoardModel& model) {
  std::string out;
  Header(&out, "varnox_board_connected", "gauge",
         "Whether the board is connected to the hub or the cluster (1) or not (0).");
  Sample(&out, "varnox_board_connected", "", model.Connected() ? 1 : 0);
  Header(&out, "varnox_board_tallies_received_total", "counter",
         "Tallies the board received from the watched devices and the instance states.");
  Sample(&out, "varnox_board_tallies_received_total", "",
         static_cast<long long>(model.TalliesReceived()));
  PerDevice(&out, model, "varnox_device_txrx_workstation",
            "Workstation of the device's TxRx instance, 0 when none.",
            [](const BoardDevice& d) { return d.txrx; });
  PerDevice(&out, model, "varnox_device_txrx_present",
            "Whether the device has a TxRx instance (1) or not (0).",
            [](const BoardDevice& d) { return d.txrx != 0 ? 1 : 0; });
  PerDevice(&out, model, "varnox_device_standby_instances",
            "RxOnly instances of the device, ready to take over.",
            [](const BoardDevice& d) { return d.standbys; });
  PerDevice(&out, model, "varnox_device_broken_instances", "Broken instances of the device.",
            [](const BoardDevice& d) { return d.broken; });
  PerSwitch(&out, model, "varnox_switch_state",
            "Handover state of the switch: 0 Normal, 1 Offered, 2 Requested, 3 Offered and "
            "Requested, 4 Released, 5 Accepted, 6 snatched back.",
            [](const BoardSwitch& s) { return s.state; });
  PerSwitch(&out, model, "varnox_switch_source",
            "Source number on air on the switch; -1 not known, -2 none.",
            [](const BoardSwitch& s) { return s.current; });
  PerDevice(&out, model, "varnox_crash_enabled", "Whether crashing is enabled (1) or not (0).",
            [](const BoardDevice& d) { return d.crashEnabled ? 1 : 0; });
  PerDevice(&out, model, "varnox_crash_armed",
            "Whether a crash is scheduled (1: a crash time is set) or not (0).",
            [](const BoardDevice& d) { return d.crashTime.empty() ? 0 : 1; });
  Header(&out, "varnox_device_commands_refused_total", "counter",
         "Commands the device's driver refused (each refusal line), as its TxRx counts them; 0 "
         "until the driver has said.");
  for (const auto& d : model.Devices()) {
    // A count of -1 (the driver has not said yet) is written as 0, so the counter never goes
    // negative.
    Sample(&out, "varnox_device_commands_refused_total", DeviceLabel(d.first),
           d.second.refused < 0 ? 0 : d.second.refused);
  }
  Header(&out, "varnox_router_connected", "gauge",
         "Whether a router the device uses is connected (1) or not (0), as its driver says.");
  for (const auto& d : model.Devices()) {
    // One sample per status slot that holds a valid value. A router whose slot was cleared drops
    // out of the output.
    for (const auto& router : d.second.routers) {
      Sample(&out, "varnox_router_connected",
             DeviceLabel(d.first) + ",router=\"" + MetricLabelValue(router.second.name) + "\"",
             router.second.connected ? 1 : 0);
    }
  }
  Header(&out, "varnox_region_alive", "gauge",
         "Whether the regional site responds (1), is silent (0) or is not known yet (-1).");
  for (const auto& d : model.Devices()) {
    for (const auto& label : d.second.labels.regions) {
      // at() finds the entry the constructor made for each labelled region. The alive text "1"
      // gives 1 and "0" gives 0; anything else, the empty not-known text included, gives -1.
      const wxString& alive = d.second.regions.at(label.slot).alive;
      Sample(&out, "varnox_region_alive",
             DeviceLabel(d.first) + ",region=\"" + MetricLabelValue(label.name) + "\",slot=\"" +
                 std::to_string(label.slot) + "\"",
             alive == "1"   ? 1
             : alive == "0" ? 0
                            : -1);
    }
  }
  return out;
}
