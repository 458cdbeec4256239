#!/usr/bin/env bash
# Runs the sync service on this computer, for trying sync between Inkslate instances: installs
# the service's packages, builds the service alone and starts it on SQLite in a local folder,
# answering on 127.0.0.1 until Ctrl-C.
#   INKSLATE_SYNC_PORT        port (default 8787)
#   INKSLATE_SYNC_DATA        the service's folder (default ~/.local/share/inkslate-sync)
#   INKSLATE_GOOGLE_CLIENT_ID the OAuth client id the app signs in with (default: the one the
#                             app's build in build/ was configured with)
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
flags=(--listen 127.0.0.1 --port "$port" --database sqlite --data-folder "$data")
[ -z "$client_id" ] || flags+=(--google-client-id "$client_id")

cat <<INFO

The sync service keeps its data in $data.
Put this line into ~/.config/Inkslate/defaults.json (inside its braces):

  "InkslateSyncURL": "http://127.0.0.1:$port/"

INFO
if [ -z "$client_id" ]; then
  echo "No Google client id is known, so every sign-in will be refused: set INKSLATE_GOOGLE_CLIENT_ID"
  echo "to the app's client id (and \"InkslateGoogleClientID\" in defaults.json to the same)."
  echo
fi
exec "$build/server/inkslate-sync-server" "${flags[@]}"
