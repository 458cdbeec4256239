#!/usr/bin/env bash
# Builds everything and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"
if [ -x "$build/app/inkslate" ]; then
  exec "$build/app/inkslate" "$@"
fi
echo "Built every layer. The application window does not exist yet, so there is nothing to start."
