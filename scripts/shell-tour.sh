#!/usr/bin/env bash
# Runs the app under a virtual X display with a real shell and a fresh home made from
# Debian's default dotfiles (/etc/skel), types as a user does, and saves screenshots.
# Usage: scripts/shell-tour.sh <bash|zsh|fish> <output prefix> <step>...
# TOUR_USER=<name> runs the app as that (normal) user rather than as the caller.
# Steps: a command line (typed, then Enter); @key:<xdotool keys>; @type:<text> (no Enter);
# @sleep:<seconds>; @click:<x>,<y> (in the window); @shot:<name> (saves <prefix>-<name>.png);
# @clip:<text> (puts the text, with \n for line breaks, on the clipboard, for a paste key).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${BUILD_DIR:-$root/build}/src/app/sorrel"
shell="$(command -v "$1")"
prefix="$2"
shift 2
"$root/scripts/deps.sh" --only xvfb xauth xdotool xclip imagemagick fonts-wqy-microhei
[ -x "$app" ] || "$root/scripts/build.sh"

home="$(mktemp -d)"
cp -a /etc/skel/. "$home/"
as_user=()
if [ -n "${TOUR_USER:-}" ]; then
    chown -R "$TOUR_USER": "$home"
    as_user=(runuser -u "$TOUR_USER" --)
fi
display=":${TOUR_DISPLAY:-98}"
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${clip_pid:-}" ] && kill "$clip_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
(cd "$home" && "${as_user[@]}" env -u ZDOTDIR HOME="$home" SHELL="$shell" LANG=C.UTF-8 \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb "$app" >/dev/null 2>&1) &
app_pid=$!
export DISPLAY="$display"
sleep 3
window="$(xdotool search --onlyvisible --name . 2>/dev/null | head -1 || true)"
[ -n "$window" ] && xdotool windowactivate "$window" 2>/dev/null || true
for step in "$@"; do
    case "$step" in
    @sleep:*) sleep "${step#@sleep:}" ;;
    @key:*) xdotool key "${step#@key:}"; sleep 0.6 ;;
    @click:*)
        at="${step#@click:}"
        xdotool mousemove --window "$window" "${at%,*}" "${at#*,}" click 1
        sleep 0.6
        ;;
    @type:*) xdotool type --delay 30 "${step#@type:}"; sleep 0.4 ;;
    @clip:*)
        # The clipboard is served by its owner: xclip stays (in the foreground of its own
        # job) until another owner takes it or the tour ends.
        [ -n "${clip_pid:-}" ] && kill "$clip_pid" 2>/dev/null || true
        printf '%b' "${step#@clip:}" | xclip -quiet -loops 0 -selection clipboard >/dev/null 2>&1 &
        clip_pid=$!
        sleep 0.3
        ;;
    # The window's size at start-up: kWindowSize in src/ui/window/window_setup.h.
    @shot:*) import -window root -crop 1200x800+0+0 "$prefix-${step#@shot:}.png" ;;
    *) xdotool type --delay 20 "$step"; sleep 0.2; xdotool key Return; sleep 1.2 ;;
    esac
done
