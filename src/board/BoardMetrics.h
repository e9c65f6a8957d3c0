// The board's picture in the Prometheus text exposition format (version 0.0.4), for a station's
// monitoring: gauges for what the station is now, one counter for the tallies received. Label
// values are the configuration's names, escaped as the format asks.
#pragma once

#include <string>

#include "board/BoardModel.h"

// Series (every one with # HELP and # TYPE):
//   varnox_board_connected                      1 while the board has the hub or the cluster
//   varnox_board_tallies_received_total         tallies received since the board started
//   varnox_device_txrx_workstation{device}      workstation of the TxRx instance, 0 none
//   varnox_device_txrx_present{device}          1 when the device has a TxRx instance
//   varnox_device_standby_instances{device}     RxOnly instances
//   varnox_device_broken_instances{device}      broken instances
//   varnox_switch_state{device,network,platform,switch,number}   the switch state number
//   varnox_switch_source{...same}              the source number on air (-1 unknown, -2 none)
//   varnox_crash_enabled{device}, varnox_crash_armed{device}     1 or 0
//   varnox_region_alive{device,region,slot}    1 responding, 0 silent, -1 not known yet
std::string BoardMetrics(const BoardModel& model);

// `text` escaped for a label value: backslash, double quote and line feed.
std::string MetricLabelValue(const wxString& text);
