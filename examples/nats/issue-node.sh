#!/bin/sh
# Issues the certificate of one NATS node of the station, for its clients and for the other
# nodes: DIR/NAME.pem and DIR/NAME.key. Every host name or address that clients and nodes use
# to reach it must be listed.
# Usage: issue-node.sh DIR NAME HOST [HOST...]   (HOST: a name, or an IPv4/IPv6 address)
set -eu
dir="${1:?usage: issue-node.sh DIR NAME HOST [HOST...]}"
name="${2:?usage: issue-node.sh DIR NAME HOST [HOST...]}"
shift 2
[ $# -gt 0 ] || { echo "issue-node.sh: name at least one HOST" >&2; exit 2; }
case "$name" in *[!A-Za-z0-9_-]*|"") echo "issue-node.sh: NAME must be letters, digits, - or _" >&2; exit 2;; esac
alt=""
for host in "$@"; do
  case "$host" in
    *[!0-9.]*) case "$host" in *:*) entry="IP:$host";; *) entry="DNS:$host";; esac;;
    *) entry="IP:$host";;
  esac
  alt="${alt:+$alt,}$entry"
done
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth,clientAuth\nkeyUsage=critical,digitalSignature,keyEncipherment\nbasicConstraints=critical,CA:FALSE\n' \
  "$alt" > "$work/ext"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$dir/$name.key" -out "$work/csr" -subj "/CN=$name" 2>/dev/null
openssl x509 -req -in "$work/csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -CAserial "$work/serial" -days 825 -extfile "$work/ext" -out "$dir/$name.pem" 2>/dev/null
chmod 644 "$dir/$name.pem"
echo "$dir/$name.pem"
