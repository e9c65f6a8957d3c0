#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds.
# Usage: scripts/setup.sh BUILD_DIR [--programs] [extra cmake arguments]
# With --programs only what running needs: the build's packages and the programs (varnox,
# varnoxd, gxp-hub, gxp-panel). Without it also what the tests need (packages, the end-to-end
# tests' Ember+ peer) and every target.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build folder}"
shift
programs_only=0
if [ "${1:-}" = --programs ]; then
  programs_only=1
  shift
fi

packages=(build-essential cmake pkg-config ccache libwxgtk3.2-dev libexpat1-dev libssl-dev libasio-dev
          libnats-dev libsystemd-dev)
if ((!programs_only)); then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth nats-server openssl
             libxml2-utils python3 libcpp-httplib-dev chromium prometheus)
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if ((programs_only)); then
  # A build folder that the tests configured keeps them; a new one leaves them out, so running
  # needs neither their packages nor their build.
  tests=()
  [ -f "$build/CMakeCache.txt" ] || tests=(-DVARNOX_TESTS=OFF)
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target varnox varnoxd gxp-hub gxp-panel
  exit 0
fi

# The end-to-end tests' independent Ember+ provider (node-emberplus), pinned by its lock file.
if ! command -v npm >/dev/null; then
  echo "Installing: nodejs npm"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm
fi
(cd "$here/tests/e2e/emberplus" && npm ci --no-audit --no-fund --loglevel=error)

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOX_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
