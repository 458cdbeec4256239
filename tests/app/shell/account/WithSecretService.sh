#!/bin/sh
# Runs a test command on a private session bus with a throw-away, unlocked login keyring, so
# Secret Service tests never touch the user's own. Exit 77 (skipped) when the machine has no
# session bus or keyring daemon; bounded (INKSLATE_BUS_SECONDS, 120 by default) so that a stuck
# service can never hang the suite.
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
  INKSLATE_SECRET_SERVICE=1 timeout "${INKSLATE_BUS_SECONDS:-120}" dbus-run-session -- sh -c '
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    # A password on standard input unlocks the new keyring without asking for a GUI prompt.
    # Fatal GLib criticals are for the tests only, not for the daemon.
    printf "test-keyring\n" | env -u G_DEBUG gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec "$@"' sh "$@"
