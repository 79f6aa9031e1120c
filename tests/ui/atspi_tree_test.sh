#!/usr/bin/env bash
# The accessible tree as screen readers get it: the app runs on a virtual X display with
# a real bash, on a D-Bus session of the test's own with the AT-SPI bus, and
# atspi_tree_check.py types commands and reads the blocks and the sidebar through pyatspi.
# Skips (77) only when a tool is missing; scripts/test.sh installs them.
# Usage: atspi_tree_test.sh <app>
set -uo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in dbus-run-session Xvfb xdotool bash /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skip: python3-pyatspi missing"; exit 77; }

if [ -z "${ATSPI_TEST_INNER:-}" ]; then
    # The whole run inside a session bus of its own, bounded in time.
    ATSPI_TEST_INNER=1 exec timeout -k 5 120 dbus-run-session -- "$0" "$@"
fi

tmp="$(mktemp -d)"
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/home"
cp -a /etc/skel/. "$tmp/home/"

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.05
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"

(cd "$tmp/home" && exec env -u ZDOTDIR HOME="$tmp/home" SHELL="$(command -v bash)" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$app" >"$tmp/app.log" 2>&1) &
app_pid=$!

/usr/bin/python3 "$here/atspi_tree_check.py"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- app log"
    cat "$tmp/app.log"
fi
exit "$status"
