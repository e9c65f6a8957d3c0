#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR (default build), installs them on this machine with
# apt-get and checks what an operator would use: the installed varnoxd's configuration check on
# the packaged example and on a broken copy, the installed daemon (as the service user, with the
# system folders as defaults) driving a handover from the installed gxp-panel through the
# installed gxp-hub, both systemd units under systemd-analyze verify, and varnoxd's libraries.
# The packages are purged at the end, whatever happened. Needs root; every wait is bounded
# (apt-get waits up to 5 minutes for another apt-get to finish).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
packages=(varnoxd varnox gxp-hub gxp-panel)

[ "$(id -u)" -eq 0 ] || { echo "test-packages.sh installs packages: run it as root" >&2; exit 2; }
missing=()
for package in dpkg-dev file systemd; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${missing[@]}"
fi

work="$(mktemp -d /tmp/varnox-packages.XXXXXX)"
chmod 755 "$work"
pids=()
made_etc=0
[ -d /etc/varnox ] || made_etc=1
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq \
    "${packages[@]}" >/dev/null 2>&1 || true
  ((made_etc)) && rm -rf /etc/varnox
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Waits up to $2 seconds for file $1 to contain $3.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -qF -- "$3" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { cat "$1" >&2; fail "no '$3' in $1 within $2 s"; }
    sleep 0.2
  done
}

echo "== building the packages"
cmake --build "$build" -j"$(nproc)" --target varnoxd varnox gxp-hub gxp-panel >/dev/null
(cd "$build" && cpack -G DEB -B "$work/debs" >/dev/null)
debs=()
for package in "${packages[@]}"; do
  deb=("$work/debs/${package}_"*.deb)
  [ -f "${deb[0]}" ] || fail "no package $package"
  debs+=("${deb[0]}")
done

echo "== installing ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${debs[@]}" >/dev/null
examples=/usr/share/doc/varnoxd/examples/config
for path in /usr/bin/varnoxd /usr/bin/varnox /usr/bin/gxp-hub /usr/bin/gxp-panel \
            /lib/systemd/system/varnox@.service /lib/systemd/system/gxp-hub.service \
            "$examples/varnox_012.xml" "$examples/dev_012.ini" "$examples/installation.xml"; do
  [ -e "$path" ] || fail "$path is not installed"
done
getent passwd varnox >/dev/null || fail "no user varnox"
[ "$(stat -c %U /var/lib/varnox)" = varnox ] || fail "/var/lib/varnox is not varnox's"
[ "$(stat -c %U /var/log/varnox)" = varnox ] || fail "/var/log/varnox is not varnox's"

echo "== the daemon needs no window libraries"
ldd /usr/bin/varnoxd >"$work/ldd"
grep -q libwx_baseu "$work/ldd" || fail "ldd varnoxd shows no wxBase"
if grep -E "libwx_gtk|libgtk|libgdk|libX11|libxcb|libwayland" "$work/ldd"; then
  fail "varnoxd links window libraries"
fi

echo "== systemd-analyze verify"
systemd-analyze verify /lib/systemd/system/gxp-hub.service
# A template is verified as one of its instances.
cp /lib/systemd/system/varnox@.service "$work/varnox@12.service"
systemd-analyze verify "$work/varnox@12.service"

echo "== the configuration check"
status=0
/usr/bin/varnoxd --check-config 12 --config-path "$examples" >"$work/check-good" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/check-good" >&2; fail "check of the example gave $status"; }
mkdir "$work/broken"
cp "$examples"/* "$work/broken/"
sed -i '/<\/level_types>/d' "$work/broken/varnox_012.xml"  # an element left open
status=0
/usr/bin/varnoxd --check-config 12 --config-path "$work/broken" >"$work/check-bad" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/check-bad" >&2; fail "check of a broken copy gave $status"; }
grep -qE "varnox_012\.xml:[0-9]+" "$work/check-bad" ||
  { cat "$work/check-bad" >&2; fail "the broken copy's error names no file:line"; }

echo "== a handover through the installed programs"
# The station's configuration where the packages look for it; the daemon runs as the service
# user with no folder settings, as the unit runs it.
install -d -m 0755 /etc/varnox
cp "$examples"/* /etc/varnox/
as_service=(setpriv --reuid=varnox --regid=varnox --init-groups env HOME=/var/lib/varnox)
"${as_service[@]}" /usr/bin/varnoxd --check-config 12 >"$work/check-etc" 2>&1 ||
  { cat "$work/check-etc" >&2; fail "check of /etc/varnox failed"; }
"${as_service[@]}" /usr/bin/gxp-hub --listen 127.0.0.1:0 >"$work/hub.out" 2>"$work/hub.err" &
pids+=($!)
wait_for "$work/hub.out" 10 "gxp-hub listening on "
hub="$(sed -n 's/^gxp-hub listening on //p' "$work/hub.out")"
"${as_service[@]}" GXP_HUB="$hub" GXP_WORKSTATION=101 /usr/bin/varnoxd 12 \
  >"$work/varnoxd.out" 2>"$work/varnoxd.err" &
daemon=$!
pids+=("$daemon")
wait_for "$work/varnoxd.out" 15 "Router 'RESERVE' loaded"
panel() { timeout 20 /usr/bin/gxp-panel --hub "$hub" "$@"; }
deadline=$((SECONDS + 15))
until panel read 1000 12 | grep -q 101T; do
  ((SECONDS < deadline)) || fail "the daemon did not register as TxRx"
  sleep 0.2
done
[ "$(panel --ws 13 poll 12 210)" = $'210\t3' ] || fail "switch 21 does not start on studio 3"
# Studio 3 (tarvin 13) hands Radio South FM Main (switch 21) to studio 1 (tarvin 11).
panel --ws 13 write 12 2 'OFFER:21`13'
panel --ws 11 write 12 2 'REQUEST:21`11'
panel --ws 13 write 12 2 'RELEASE:21`13'
panel --ws 11 write 12 2 'ACCEPT:21`11'
wait_for "$work/varnoxd.out" 15 "Switch 021 ACCEPTED by workstation 011"
deadline=$((SECONDS + 15))
until [ "$(panel --ws 13 poll 12 210)" = $'210\t1' ]; do
  ((SECONDS < deadline)) || fail "switch 21 did not move to studio 1"
  sleep 0.2
done
kill -TERM "$daemon"
wait "$daemon" || fail "the daemon did not stop cleanly"
wait_for "$work/varnoxd.out" 1 "Application close"
[ -s /var/lib/varnox/dev_012.dat ] || fail "no state file in /var/lib/varnox"

echo "Packages: all checks passed"
