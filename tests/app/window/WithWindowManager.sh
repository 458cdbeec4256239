#!/bin/sh
# Runs a test command in a private X server (Xvfb) whose windows openbox manages, with a
# throw-away home so neither reads the user's own settings. Exit 77 (skipped), saying why,
# when the machine has no Xvfb or openbox; bounded so that nothing can hang the suite.
for tool in xvfb-run Xvfb openbox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
# From display 140 up, clear of the other X server tests that ctest may run at the same time.
HOME=$home XDG_CONFIG_HOME=$home/config timeout 540 \
  xvfb-run -a -n 140 -s "-screen 0 1280x1024x24 -nolisten tcp" sh -c '
    openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
    wm=$!
    "$@"
    status=$?
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    [ "$status" -ne 0 ] && cat "$HOME/openbox.log"
    exit "$status"' sh "$@"
