#!/usr/bin/env bash
# Builds the application and starts it on the notes in $XDG_DATA_HOME/Inkslate (by default
# ~/.local/share/Inkslate). Arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" inkslate
exec "$build/app/inkslate" "$@"
