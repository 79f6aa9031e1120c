#!/usr/bin/env bash
# Builds the app for 64-bit Windows on Debian 12 with mingw-w64, into a folder that runs
# as it is (the exe, Qt's DLLs, the platform plugin, the compiler's runtime).
#
# Qt for Windows is built once from Debian's own Qt 6.4.2 source (QtCore, QtGui,
# QtWidgets and the windows platform plugin) and kept in $SORREL_QT_MINGW, outside the
# clone, for later runs. The first run takes long; see the README's Windows section.
#
# Usage: scripts/windows-build.sh [qt|app|run [screenshot.png]]
#   (default: Qt and the app, then the folder; "app" alone exits with status 77 when Qt for
#   Windows has not been built yet; "run" starts the folder's app under Wine on a virtual
#   display and drives it, see tests/windows/run_app_wine.sh)
# Environment: SORREL_QT_MINGW (Qt's install prefix), SORREL_WIN_CACHE (sources and
# Qt's build tree), BUILD_DIR (the app's build tree), JOBS (parallel jobs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${SORREL_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorrel}"
qt_prefix="${SORREL_QT_MINGW:-$cache/qt-mingw-6.4.2}"
build="${BUILD_DIR:-$root/build-windows}"
jobs="${JOBS:-$(nproc)}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
stage="${1:-all}"

"$root/scripts/deps.sh" --only cmake ninja-build perl dpkg-dev qt6-base-dev qt6-base-dev-tools \
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64

# Debian's own Qt supplies the host tools (moc, rcc, uic) for both builds.
host_cmake_dir="$(qtpaths6 --query QT_INSTALL_LIBS)/cmake"
host_args=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir")

log() { printf '%s  %s\n' "$(date +%T)" "$*"; }
elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# Sources come from Debian through "apt-get source", which needs a deb-src entry. Where
# there is none, one is added for the Debian mirror the machine already uses.
ensure_deb_src() {
    apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
    local sudo="" mirror
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n 's/^URIs: *\([^ ]*\/debian\/*\)$/\1/p' | head -n1)
    [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm .*/\2/p' \
        /etc/apt/sources.list 2>/dev/null | head -n1)
    mirror=${mirror:-http://deb.debian.org/debian}
    log "adding a deb-src entry for $mirror"
    $sudo tee /etc/apt/sources.list.d/sorrel-debian-src.sources >/dev/null <<EOF
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $sudo apt-get update -qq
}

# Prints the unpacked source directory of a Debian source package, fetching it once.
debian_source() {
    local pkg=$1 dir
    mkdir -p "$cache/src"
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n1)
    if [ -z "$dir" ]; then
        ensure_deb_src "$pkg" >&2 # stdout carries only the path
        (cd "$cache/src" && apt-get source -qq "$pkg" >&2)
        dir=$(find "$cache/src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n1)
    fi
    echo "$dir"
}

build_qt() {
    if [ -f "$qt_prefix/.sorrel-complete" ]; then
        log "Qt for Windows: reusing $qt_prefix"
        return
    fi
    local started phase src qt_build
    started=$(date +%s)
    src=$(debian_source qt6-base)
    qt_build="$cache/qt-mingw-build"
    log "Qt for Windows: source ready in $(elapsed "$started"); configuring $src ($jobs jobs)"
    phase=$(date +%s)
    # Only what the app needs: no SQL, network, D-Bus, OpenGL or Vulkan; no tests,
    # examples or target tools. OpenGL goes as "-no-opengl" does (INPUT_opengl), or the
    # windows plugin still asks for dynamic OpenGL. Tablets off: Debian's source leaves
    # out wintab's header.
    cmake -S "$src" -B "$qt_build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${host_args[@]}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_jpeg=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF \
        -DFEATURE_qmake=OFF >"$cache/qt-mingw-configure.log" 2>&1 \
        || { tail -n 40 "$cache/qt-mingw-configure.log"; exit 1; }
    log "Qt for Windows: configured in $(elapsed "$phase"); building into $qt_prefix"
    phase=$(date +%s)
    cmake --build "$qt_build" --parallel "$jobs"
    cmake --install "$qt_build" >/dev/null
    log "Qt for Windows: compiled and installed in $(elapsed "$phase")"
    touch "$qt_prefix/.sorrel-complete"
    log "Qt for Windows: built in $(elapsed "$started")"
}

build_app() {
    local started vterm utf8proc
    if [ ! -f "$qt_prefix/.sorrel-complete" ]; then
        echo "SKIPPED: no Qt for Windows in $qt_prefix; scripts/windows-build.sh builds it" \
            "(the first time takes long)"
        exit 77
    fi
    started=$(date +%s)
    # libvterm and utf8proc: Debian's release tarballs of them, built with the app.
    debian_source libvterm >/dev/null
    debian_source utf8proc >/dev/null
    vterm=$(find "$cache/src" -maxdepth 1 -name 'libvterm_*.orig.tar.gz' | sort | tail -n1)
    utf8proc=$(find "$cache/src" -maxdepth 1 -name 'utf8proc_*.orig.tar.gz' | sort | tail -n1)
    log "app: libvterm and utf8proc sources ready in $(elapsed "$started"); building into $build"
    # Warnings are errors here: this build is the only compiler that sees the Windows code.
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${host_args[@]}" \
        -DCMAKE_PREFIX_PATH="$qt_prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        -DSORREL_BUILD_TESTS=OFF -DSORREL_BUILD_BENCH=OFF -DSORREL_BUILD_UI=ON \
        -DSORREL_VTERM_URL="$vterm" -DSORREL_UTF8PROC_URL="$utf8proc" >/dev/null
    cmake --build "$build" --parallel "$jobs" --target sorrel
    log "app: built in $(elapsed "$started")"
}

# windeployqt's layout, made here: the exe, the DLLs it loads (found by reading each
# file's imports), the platform plugin and the style plugin (with their own imports).
deploy() {
    local out="$build/deploy/sorrel" search=("$qt_prefix/bin") started
    started=$(date +%s)
    search+=("$(dirname "$("$triple-g++-posix" -print-libgcc-file-name)")" "/usr/$triple/lib")
    rm -rf "$out"
    mkdir -p "$out/platforms" "$out/styles"
    cp "$build/src/app/sorrel.exe" "$out/"
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$out/platforms/"
    if [ -f "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" ]; then
        cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"
    fi
    local changed=1 file dll dir
    while [ "$changed" -eq 1 ]; do
        changed=0
        while read -r file; do
            while read -r dll; do
                [ -e "$out/$dll" ] && continue
                for dir in "${search[@]}"; do
                    if [ -f "$dir/$dll" ]; then
                        cp "$dir/$dll" "$out/"
                        changed=1
                        break
                    fi
                done # not found: a system DLL of Windows
            done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
        done < <(find "$out" -iname '*.exe' -o -iname '*.dll')
    done
    log "folder: $out ($(du -sh "$out" | cut -f1)) in $(elapsed "$started")"
}

run_under_wine() {
    "$root/scripts/deps.sh" --only wine wine64 xvfb xauth xdotool imagemagick
    local shot="${1:-}"
    [ -z "$shot" ] || shot="$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
    bash "$root/tests/windows/run_app_wine.sh" "$build/deploy/sorrel" "$build/wine-run" $shot
}

case "$stage" in
qt) build_qt ;;
run) run_under_wine "${2:-}" ;;
app) build_app && deploy ;;
all) build_qt && build_app && deploy ;;
*)
    echo "usage: $0 [qt|app|run [screenshot.png]]" >&2
    exit 2
    ;;
esac
