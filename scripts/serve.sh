#!/usr/bin/env bash
# Runs the sync service on this computer, for trying sync between Inkslate instances: installs
# the service's packages, builds the service alone, makes the first account when there is none,
# prints the application's defaults.json and starts the service on SQLite in a local folder,
# answering on 127.0.0.1 until Ctrl-C.
#   INKSLATE_SYNC_PORT        port (default 8787)
#   INKSLATE_SYNC_DATA        the service's folder (default ~/.local/share/inkslate-sync)
#   INKSLATE_SYNC_ACCOUNT     the first account's name; its password is then read from standard
#                             input (without it, both are asked for on the terminal)
#   INKSLATE_GOOGLE_CLIENT_ID also accept Google sign-in for this OAuth client id (default: the
#                             one the app's build in build/ was configured with)
#   INKSLATE_SERVER_BUILD_DIR the build folder (default build-server/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_SERVER_BUILD_DIR:-$root/build-server}
port=${INKSLATE_SYNC_PORT:-8787}
data=${INKSLATE_SYNC_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/inkslate-sync}

if [ $# -gt 0 ]; then
  echo "usage: $0 (configured by environment variables, see the script's head)" >&2
  exit 2
fi
case $port in
  ''|*[!0-9]*) echo "INKSLATE_SYNC_PORT must be a port number" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" --server
configure=(-S "$root" -B "$build")
[ -f "$build/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DINKSLATE_SERVER_ONLY=ON -DINKSLATE_BUILD_TESTS=OFF -DINKSLATE_BUILD_BENCH=OFF)
cmake "${configure[@]}" > /dev/null
cmake --build "$build" -j "${INKSLATE_JOBS:-$(nproc)}" --target inkslate-sync-server

client_id=${INKSLATE_GOOGLE_CLIENT_ID:-}
if [ -z "$client_id" ] && [ -f "$root/build/CMakeCache.txt" ]; then
  client_id=$(sed -n 's/^INKSLATE_GOOGLE_CLIENT_ID:STRING=//p' "$root/build/CMakeCache.txt")
fi

mkdir -p "$data"
chmod 700 "$data"
server=$build/server/inkslate-sync-server
flags=(--listen 127.0.0.1 --port "$port" --database sqlite --data-folder "$data")
[ -z "$client_id" ] || flags+=(--google-client-id "$client_id")

# The first account, made by the one who runs the service.
if [ -z "$("$server" account list "${flags[@]}")" ]; then
  account=${INKSLATE_SYNC_ACCOUNT:-}
  if [ -n "$account" ]; then
    "$server" account add "$account" "${flags[@]}"
  elif [ -t 0 ]; then
    echo
    echo "The service has no account yet. Make the first one (more: $server account add NAME)."
    until [ -n "$account" ]; do read -r -p "Account name: " account; done
    "$server" account add "$account" "${flags[@]}"
  else
    echo "The service has no account yet: set INKSLATE_SYNC_ACCOUNT and give its password on standard" >&2
    echo "input, or run this on a terminal." >&2
    exit 2
  fi
fi

cat <<INFO

The sync service keeps its data in $data.
Put this into ~/.config/Inkslate/defaults.json (all of it, or these keys into the braces there):

$("$server" settings "${flags[@]}")

Then choose Sign In in Inkslate and sign in with the account's name and password.
More accounts: $server account add NAME --data-folder $data

INFO
exec "$server" "${flags[@]}"
