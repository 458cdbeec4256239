#!/usr/bin/env bash
# The README's serve command as a self-hoster runs it: scripts/serve.sh builds the service alone,
# starts it on SQLite in the given folder and port, prints the settings line, answers /health,
# and stops cleanly on SIGTERM.
#   ServeCommandTest.sh <repository root> <server build folder>
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# A port nothing listens on.
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done

INKSLATE_SYNC_PORT=$port INKSLATE_SYNC_DATA=$work/data INKSLATE_SERVER_BUILD_DIR=$build \
  "$root/scripts/serve.sh" > "$work/out" 2>&1 &
pid=$!

# The build may take minutes on a cold machine; the service is up once it says where it listens.
for _ in $(seq 1 1200); do
  grep -q "listening on" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/out"; echo "serve.sh ended before listening"; exit 1; }
  sleep 0.5
done
grep -q "listening on" "$work/out" || { cat "$work/out"; echo "serve.sh never listened"; exit 1; }

grep -q "\"InkslateSyncURL\": \"http://127.0.0.1:$port/\"" "$work/out" ||
  { cat "$work/out"; echo "the settings line is missing"; exit 1; }
[ -f "$work/data/inkslate-sync.sqlite3" ] || { echo "no SQLite file in the data folder"; exit 1; }

exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
status=$(head -n 1 <&3 | tr -d '\r')
exec 3<&-
[[ $status == "HTTP/1.1 200"* ]] || { echo "health answered: $status"; exit 1; }

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] || { cat "$work/out"; echo "exit status $code after SIGTERM"; exit 1; }
grep -q "stopped" "$work/out" || { cat "$work/out"; echo "no clean stop"; exit 1; }
echo "serve.sh built, served /health on port $port and stopped on SIGTERM"
