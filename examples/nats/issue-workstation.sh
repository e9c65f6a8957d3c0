#!/bin/sh
# Issues the NATS credentials of workstation WS and writes its user's permissions.
#
# DIR/wsWS.pem holds its certificate (common name wsWS) and private key: copy it to that
# workstation only, readable by its user only, and name it in GXP_NATS_CREDS there. The nodes
# map the certificate to the user "CN=wsWS" (users.conf, remade from DIR/users/*.conf; copy it to
# every node and reload them). Every workstation may write, poll and watch as itself; with
# --driver DEVICE (repeatable) it may also run the driver of DEVICE: register for it, publish its
# tallies and instance states, keep its slot values and names, and move routers. With --board
# it may only watch: read tallies, instance states, the drivers' heartbeats and the bucket, and
# ask for tallies it missed, never write, poll or drive (for gxp-board).
# Usage: issue-workstation.sh DIR WS [--driver DEVICE]... | DIR WS --board
set -eu
usage="usage: issue-workstation.sh DIR WS [--driver DEVICE]... | DIR WS --board"
dir="${1:?$usage}"
ws="${2:?$usage}"
shift 2
number() { case "$1" in ''|*[!0-9]*|0*) return 1;; esac; [ "${#1}" -le 6 ]; }
number "$ws" || { echo "issue-workstation.sh: WS must be a number 1..999999" >&2; exit 2; }
devices=""
board=""
if [ "${1:-}" = "--board" ] && [ $# -eq 1 ]; then
  board=1
  shift
fi
while [ $# -gt 0 ]; do
  [ "$1" = "--driver" ] && [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  number "$2" || { echo "issue-workstation.sh: DEVICE must be a number" >&2; exit 2; }
  devices="$devices $2"
  shift 2
done

umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\nbasicConstraints=critical,CA:FALSE\n' > "$work/ext"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/key" -out "$work/csr" -subj "/CN=ws$ws" 2>/dev/null
openssl x509 -req -in "$work/csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -CAserial "$work/serial" -days 825 -extfile "$work/ext" -out "$work/cert" 2>/dev/null
cat "$work/cert" "$work/key" > "$dir/ws$ws.pem"
chmod 600 "$dir/ws$ws.pem"

# The subjects: see src/nats/NatsWire.h.
publish="\"gxp.d.*.w.$ws\", \"gxp.d.*.p.$ws\", \"gxp.d.*.r.$ws\",
      \"\$JS.API.DIRECT.GET.KV_gxp\", \"\$JS.API.DIRECT.GET.KV_gxp.>\""
subscribe="\"gxp.s.*.0\", \"gxp.s.*.$ws\", \"gxp.i.*\", \"gxp.route\", \"_INBOX.ws$ws.>\""
responses="false"
if [ -n "$board" ]; then
  publish="\"gxp.d.*.r.$ws\", \"\$JS.API.DIRECT.GET.KV_gxp\", \"\$JS.API.DIRECT.GET.KV_gxp.>\""
  subscribe="$subscribe, \"gxp.d.*.hb.*\""
fi
if [ -n "$devices" ]; then
  publish="$publish,
      \"gxp.route\", \"\$KV.gxp.route.>\",
      \"\$JS.API.STREAM.CREATE.KV_gxp\", \"\$JS.API.STREAM.INFO.KV_gxp\""
  for device in $devices; do
    publish="$publish,
      \"gxp.s.$device.*\", \"gxp.i.$device\", \"gxp.d.$device.hb.$ws\",
      \"\$KV.gxp.slot.$device.>\", \"\$KV.gxp.slot.1000.$device\", \"\$KV.gxp.lease.$device\",
      \"\$KV.gxp.name.$device.>\""
    subscribe="$subscribe, \"gxp.d.$device.>\""
  done
  responses="true"
fi
mkdir -p "$dir/users"
umask 022
cat > "$dir/users/ws$ws.conf" <<USER
  {
    user: "CN=ws$ws"
    permissions: {
      publish: { allow: [
      $publish
      ] }
      subscribe: { allow: [ $subscribe ] }
      allow_responses: $responses
    }
  }
USER
{
  echo "# Made by issue-workstation.sh from users/*.conf: one user per workstation."
  echo "authorization {"
  echo "  users = ["
  cat "$dir"/users/*.conf
  echo "  ]"
  echo "}"
} > "$dir/users.conf"
echo "$dir/ws$ws.pem"
