#!/bin/sh
# Installs the build folder ($1) into a throw-away prefix: the executable, a desktop entry that
# desktop-file-validate accepts and that starts the installed executable, and the icon where the
# icon theme looks. Then the entry written for a configured sign-in client, at an awkward path,
# names the client's URL scheme and quotes the path. Exit 77 (skipped), saying why, where
# desktop-file-validate is missing.
set -eu
build=$1
source=$2
if ! command -v desktop-file-validate >/dev/null 2>&1; then
  echo "Skipped: desktop-file-validate is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The entry passes the validator without a single remark.
validate() {
  remarks=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $1: $remarks"
  [ -z "$remarks" ] || fail "desktop-file-validate remarks on $1: $remarks"
}

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/org.corvendal.inkslate.desktop
[ -x "$prefix/bin/inkslate" ] || fail "no executable in $prefix/bin"
[ -f "$entry" ] || fail "no desktop entry in $prefix/share/applications"
validate "$entry"
grep -qx "Exec=$prefix/bin/inkslate %u" "$entry" || fail "the entry does not start the installed executable: $(grep ^Exec= "$entry")"
grep -qx "Icon=org.corvendal.inkslate" "$entry" || fail "the entry names no icon"
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/org.corvendal.inkslate.svg" || fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/org.corvendal.inkslate.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dimensions" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dimensions"
done

# An entry for a configured client at a path with spaces and shell characters.
written=$work/configured.desktop
cmake -DINKSLATE_DESKTOP_TEMPLATE="$source/app/desktop/org.corvendal.inkslate.desktop.in" \
  -DINKSLATE_DESKTOP_OUTPUT="$written" -DINKSLATE_DESKTOP_EXECUTABLE='/opt/My Apps/ink"sl$ate\100%/inkslate' \
  -DINKSLATE_DESKTOP_CLIENT_ID=1234-abc.apps.googleusercontent.com -P "$source/cmake/DesktopEntry.cmake"
validate "$written"
grep -qx 'MimeType=x-scheme-handler/com.googleusercontent.apps.1234-abc;' "$written" ||
  fail "the entry does not hand the sign-in scheme to the application: $(grep MimeType "$written")"
grep -qxF 'Exec="/opt/My Apps/ink\\"sl\\$ate\\\\100%%/inkslate" %u' "$written" ||
  fail "the executable's path is not one quoted argument: $(grep ^Exec= "$written")"

# A placeholder is no client id: no scheme.
cmake -DINKSLATE_DESKTOP_TEMPLATE="$source/app/desktop/org.corvendal.inkslate.desktop.in" \
  -DINKSLATE_DESKTOP_OUTPUT="$written" -DINKSLATE_DESKTOP_EXECUTABLE=/usr/bin/inkslate \
  '-DINKSLATE_DESKTOP_CLIENT_ID=$(GOOGLE_CLIENT_ID)' -P "$source/cmake/DesktopEntry.cmake"
validate "$written"
! grep -q MimeType "$written" || fail "a placeholder client id gave a scheme"
echo "Installed entry, icons and the configured client's entry are valid"
