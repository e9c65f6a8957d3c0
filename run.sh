#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests) and runs Varnox for DEVICE
# (default 12) on the embedded hub, with the example configuration: in a window when a display is
# available, otherwise headless.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
device="${1:-12}"
"$here/scripts/setup.sh" "$here/build" --programs

export GXP_CONFIG_PATH="${GXP_CONFIG_PATH:-$here/examples/config}"
export GXP_LISTEN="${GXP_LISTEN:-127.0.0.1:7700}"
echo "Varnox device $device, configuration in $GXP_CONFIG_PATH; hub listening on $GXP_LISTEN"
echo "Send a command as studio 13 (on tarvin 13), for example:"
echo "  $here/build/gxp-panel --hub $GXP_LISTEN --ws 13 write $device 2 'OFFER:21\`13'"
echo "  $here/build/gxp-panel --hub $GXP_LISTEN watch $device"
args=("$device")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args=(--headless "$device")
fi
exec "$here/build/varnox" "${args[@]}"
