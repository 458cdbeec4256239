#!/usr/bin/env bash
# The systemd unit as built for installing: systemd's own rating of its exposure is 2.5 or lower
# (offline, no running systemd needed), and the sandbox still leaves the service what it needs.
# Skipped (77) where systemd-analyze is missing.
#   UnitSecurityTest.sh <configured unit file>
set -euo pipefail
unit=$1
command -v systemd-analyze > /dev/null || { echo "no systemd-analyze: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# systemd-analyze judges a unit by its file name.
cp "$unit" "$work/inkslate-sync-server.service"
report=$(systemd-analyze security --offline=true --no-pager "$work/inkslate-sync-server.service" 2>&1) || {
  echo "$report"
  exit 1
}
echo "$report" | grep "Overall exposure level"
systemd-analyze security --offline=true --threshold=25 "$work/inkslate-sync-server.service" > /dev/null 2>&1 || {
  echo "$report"
  echo "the unit's exposure is above 2.5"
  exit 1
}

# What the service must keep: Internet and local sockets (clients, PostgreSQL, the providers'
# keys), its state folder, room for one file per connection, and its database password as a
# credential.
need() {
  grep -qxE "$1" "$unit" || { echo "the unit lacks: $1"; exit 1; }
}
need 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'
need 'StateDirectory=inkslate-sync'
need 'LimitNOFILE=[0-9]{5,}'
need 'LoadCredential=database-password:[^/].*'
need 'ExecStart=/.*/inkslate-sync-server --config \$\{CONFIGURATION_DIRECTORY\}/config.json --data-folder \$\{STATE_DIRECTORY\}'
if grep -qE '^(PrivateNetwork=yes|IPAddressDeny=)' "$unit"; then
  echo "the unit cuts the service off the network"
  exit 1
fi
