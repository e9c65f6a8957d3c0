#!/bin/sh
# Makes the station's certificate authority in DIR: ca.pem (give it to every node and
# workstation) and ca.key (keep it on the machine that issues certificates, nowhere else).
# Usage: station-ca.sh DIR [DAYS]
set -eu
dir="${1:?usage: station-ca.sh DIR [DAYS]}"
days="${2:-3650}"
mkdir -p "$dir"
umask 077
if [ -e "$dir/ca.key" ]; then
  echo "station-ca.sh: $dir/ca.key exists already" >&2
  exit 1
fi
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" -days "$days" \
  -subj "/CN=GXP station authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
chmod 644 "$dir/ca.pem"
echo "$dir/ca.pem"
