#!/usr/bin/env bash
# The README's serve command as a self-hoster runs it: scripts/serve.sh builds the service alone,
# makes the first account (its name from INKSLATE_SYNC_ACCOUNT, its password on standard input),
# starts it on SQLite in the given folder and port, prints the application's whole defaults.json,
# answers /health and its sign-in discovery, and stops cleanly on SIGTERM; started again, it
# asks for no account.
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

# Starts serve.sh with the given standard input; waits until the service listens.
serve() {
  INKSLATE_SYNC_PORT=$port INKSLATE_SYNC_DATA=$work/data INKSLATE_SERVER_BUILD_DIR=$build \
    "$root/scripts/serve.sh" < "$1" > "$work/out" 2>&1 &
  pid=$!
  # The build may take minutes on a cold machine; the service is up once it says where it listens.
  for _ in $(seq 1 1200); do
    grep -q "listening on" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/out"; echo "serve.sh ended before listening"; exit 1; }
    sleep 0.5
  done
  grep -q "listening on" "$work/out" || { cat "$work/out"; echo "serve.sh never listened"; exit 1; }
}

# The first line of the answer to GET path.
status_of() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  head -n 1 <&3 | tr -d '\r'
  exec 3<&-
}

stop() {
  kill -TERM "$pid"
  code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || { cat "$work/out"; echo "exit status $code after SIGTERM"; exit 1; }
  grep -q "stopped" "$work/out" || { cat "$work/out"; echo "no clean stop"; exit 1; }
}

printf 'correct horse battery\n' > "$work/password"
export INKSLATE_SYNC_ACCOUNT=alice
serve "$work/password"
unset INKSLATE_SYNC_ACCOUNT

grep -q "Account alice added" "$work/out" || { cat "$work/out"; echo "the first account was not made"; exit 1; }
# The printed defaults.json, whole, between its braces.
sed -n '/^{$/,/^}$/p' "$work/out" > "$work/defaults.json"
base="http://127.0.0.1:$port/"
expected=$(printf '{\n  "InkslateSyncURL": "%s",\n  "InkslateGoogleClientID": "org.inkslate.sync",\n  "InkslateGoogleAuthorizationURL": "%soauth2/authorize",\n  "InkslateGoogleTokenURL": "%soauth2/token"\n}' "$base" "$base" "$base")
[ "$(cat "$work/defaults.json")" = "$expected" ] ||
  { cat "$work/out"; echo "the printed defaults.json is not the expected one"; exit 1; }
[ -f "$work/data/inkslate-sync.sqlite3" ] || { echo "no SQLite file in the data folder"; exit 1; }

status=$(status_of /health)
[[ $status == "HTTP/1.1 200"* ]] || { echo "health answered: $status"; exit 1; }
status=$(status_of /.well-known/openid-configuration)
[[ $status == "HTTP/1.1 200"* ]] || { echo "discovery answered: $status"; exit 1; }
stop

# Started again with no input, the account is there and nothing is asked.
serve /dev/null
grep -q "no account yet" "$work/out" && { cat "$work/out"; echo "asked for an account again"; exit 1; }
stop
echo "serve.sh built, made the first account, printed defaults.json, served on port $port and stopped on SIGTERM"
