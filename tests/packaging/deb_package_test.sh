#!/usr/bin/env bash
# Builds the .deb from a build tree and checks it the way a user meets it: its control
# fields and exact contents, lintian with no error-level tag, the desktop entry and the
# AppStream metainfo through their validators; then installs it with dpkg, starts the
# installed `sorrel` from PATH on a virtual X display until its window is mapped (with
# the icon and the class the desktop entry promises), removes it, and checks that
# nothing it brought stays behind.
# Usage: deb_package_test.sh <cpack> <build dir> <desktop id>
# Exits 77 (skipped, with the reason) where there is no dpkg, where it may not install
# packages, or where files of the package are on the machine already.
set -euo pipefail
cpack=$1
build=$2
id=$3

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
step() { printf '== %s (%d s)\n' "$*" "$SECONDS"; }

command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null ||
    skip "no dpkg on this machine: the Debian package is neither built nor checked"
for tool in dpkg-shlibdeps:dpkg-dev file:file lintian:lintian \
    desktop-file-validate:desktop-file-utils appstreamcli:appstream \
    Xvfb:xvfb xdotool:xdotool xprop:x11-utils; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "${tool%%:*} is missing (Debian package ${tool#*:}; scripts/deps.sh test installs it)"
done

tmp=$(mktemp -d)
sudo=""
installed=0
cleanup() {
    set +e
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    # A failed run must not leave the package on the machine either.
    [ "$installed" -eq 1 ] && $sudo dpkg -r sorrel >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

package_status() { dpkg-query -W -f='${db:Status-Status}' sorrel 2>/dev/null || true; }

step "building the package"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack could not build the package"; }
debs=("$tmp"/out/sorrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single sorrel_*.deb"
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sorrel ] || fail "package name: $(field Package)"
version=$(field Version)
depends=$(field Depends)
echo "Version: $version"
echo "Depends: $depends"
# The dependencies come from the binary's libraries; these two show that this worked.
for lib in libqt6widgets6 libvterm0 libutf8proc2; do
    [[ ",$depends" == *", $lib "* || ",$depends" == *",$lib "* ]] ||
        fail "Depends lacks $lib (dpkg-shlibdeps did not run on the binary?)"
done
[ -n "$(field Maintainer)" ] && [ -n "$(field Section)" ] || fail "no Maintainer or Section"

step "contents"
dpkg-deb -c "$deb" >"$tmp/listing"
# Files only, as absolute paths; directories are compared after the removal.
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$tmp/listing" | sort >"$tmp/files"
awk '$1 ~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }' "$tmp/listing" |
    grep -v '^$' | sort >"$tmp/dirs"
{
    echo /usr/bin/sorrel
    echo /usr/share/man/man1/sorrel.1.gz
    echo "/usr/share/applications/$id.desktop"
    echo "/usr/share/metainfo/$id.metainfo.xml"
    echo "/usr/share/icons/hicolor/scalable/apps/$id.svg"
    for size in 16 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x$size/apps/$id.png"
    done
    for doc in copyright changelog.gz OFL-JetBrainsMono.txt LICENSE-NerdFontIcons.txt; do
        echo "/usr/share/doc/sorrel/$doc"
    done
} | sort >"$tmp/expected"
diff -u "$tmp/expected" "$tmp/files" >"$tmp/files.diff" ||
    { cat "$tmp/files.diff"; fail "the package's files differ from the expected list (- missing, + extra)"; }
if awk '$2 != "root/root"' "$tmp/listing" | grep -q .; then
    fail "files not owned by root: $(awk '$2 != "root/root"' "$tmp/listing")"
fi
dpkg-deb -x "$deb" "$tmp/root"
for png in "$tmp"/root/usr/share/icons/hicolor/*x*/apps/"$id.png"; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file -b "$png" | grep -q "PNG image data, ${size/x/ x }," ||
        fail "the icon in $size is $(file -b "$png")"
done
file -b "$tmp/root/usr/bin/sorrel" | grep -q 'ELF.*, stripped' || fail "the binary is not stripped"

step "desktop entry and metainfo"
desktop="$tmp/root/usr/share/applications/$id.desktop"
metainfo="$tmp/root/usr/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = sorrel ] || fail "desktop entry: Exec=$(key Exec)"
[ "$(key Icon)" = "$id" ] || fail "desktop entry: Icon=$(key Icon), not the installed icon's name $id"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo: its id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo: it does not launch $id.desktop"
# One version everywhere: the package's, the newest release in the metainfo, and the
# newest changelog entry.
grep -m1 '<release ' "$metainfo" | grep -q "version=\"$version\"" ||
    fail "metainfo: the newest release is not $version"
zcat "$tmp/root/usr/share/doc/sorrel/changelog.gz" | head -n1 | grep -q "^sorrel ($version)" ||
    fail "changelog: the newest entry is not $version"

step "lintian"
lintian_status=0
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err" || lintian_status=$?
cat "$tmp/lintian"
echo "lintian: $(grep -c '^E: ' "$tmp/lintian") error(s), $(grep -c '^W: ' "$tmp/lintian") warning(s)"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports error-level tags"
# 2 is its status for tags of error level; anything else non-zero means it did not run.
[ "$lintian_status" -eq 0 ] || [ "$lintian_status" -eq 2 ] ||
    { cat "$tmp/lintian.err"; fail "lintian exited with status $lintian_status"; }

step "installing"
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || skip "checked and linted, but not installed: dpkg -i needs root (or sudo without a password)"
    sudo="sudo -n"
fi
status=$(package_status)
[ -z "$status" ] || [ "$status" = not-installed ] ||
    skip "checked and linted, but not installed: a sorrel package is on this machine already ($status), and the test leaves it alone"
while read -r path; do
    [ ! -e "$path" ] || skip "checked and linted, but not installed: $path exists already, and the test leaves it alone"
done <"$tmp/files"
# Which of the package's directories the system has already: those must stay after removal.
while read -r dir; do
    if [ -d "$dir" ]; then echo "$dir"; fi
done <"$tmp/dirs" >"$tmp/dirs-before"

installed=1
for try in $(seq 60); do
    $sudo dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 && break
    # Another apt or dpkg run holds the lock: wait for it.
    grep -q 'lock' "$tmp/dpkg.log" && [ "$try" -lt 60 ] && { sleep 2; continue; }
    cat "$tmp/dpkg.log"
    fail "dpkg -i"
done
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' sorrel)" = "ii " ] || fail "the package is not installed after dpkg -i"
[ "$(command -v sorrel)" = /usr/bin/sorrel ] || fail "sorrel on PATH is $(command -v sorrel), not /usr/bin/sorrel"

step "starting sorrel from PATH on a virtual display"
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
(cd "$HOME" && exec sorrel) >"$tmp/app.log" 2>&1 &
app_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1) || true
[ -n "$window" ] || { cat "$tmp/app.log"; fail "no window of the installed sorrel was mapped within 30 s"; }
kill -0 "$app_pid" 2>/dev/null || { cat "$tmp/app.log"; fail "sorrel exited after mapping its window"; }
echo "window $window mapped"
# The icon follows the first frame by a moment.
for _ in $(seq 100); do
    xprop -id "$window" WM_CLASS _NET_WM_ICON >"$tmp/xprop" 2>/dev/null || true
    grep -q '^_NET_WM_ICON(CARDINAL) = .*Icon (' "$tmp/xprop" && break
    sleep 0.1
done
# The desktop pairs the window with the entry by its class, and shows the window's icon.
wm_class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' "$tmp/xprop")
[ "$wm_class" = "$(key StartupWMClass)" ] ||
    fail "window class \"$wm_class\" is not the desktop entry's StartupWMClass \"$(key StartupWMClass)\""
grep -q '^_NET_WM_ICON(CARDINAL) = .*Icon (' "$tmp/xprop" || fail "the window has no icon"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

step "removing"
$sudo dpkg -r sorrel >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r"; }
installed=0
status=$(package_status)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after dpkg -r the package is still known to dpkg ($status)"
left=()
while read -r path; do
    [ ! -e "$path" ] || left+=("$path")
done <"$tmp/files"
# A directory the package brought must go too, unless something else (an icon or menu
# cache that a trigger wrote) lives in it now.
while read -r dir; do
    [ ! -d "$dir" ] || grep -qxF "$dir" "$tmp/dirs-before" || [ -n "$(ls -A "$dir")" ] ||
        left+=("$dir/")
done <"$tmp/dirs"
[ ${#left[@]} -eq 0 ] || fail "left behind after dpkg -r: ${left[*]}"
step "done"
