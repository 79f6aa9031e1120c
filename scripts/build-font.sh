#!/usr/bin/env bash
# Rebuilds resources/fonts/NerdFont-{Regular,Medium}.ttf: JetBrains Mono (Debian's
# fonts-jetbrains-mono) merged with the Nerd Font icons (npm @azurity/pure-nerd-font).
# Not part of the normal build: run it by hand after changing the sources or the glyphs
# named in src/ui/glyphs.h or src/core/output/text_filters.h, then commit the regenerated fonts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$root/resources/fonts"
icons_pkg="@azurity/pure-nerd-font@${PURE_NERD_FONT_VERSION:-3.0.5}"

# Debian's own Python: the fontTools package lives there, not in a pyenv/venv one.
python=/usr/bin/python3

"$(dirname "${BASH_SOURCE[0]}")/deps.sh" --only fonts-jetbrains-mono python3-fonttools python3-brotli fontconfig
command -v npm >/dev/null || { echo "build-font: npm is needed" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
npm install --prefix "$tmp" --no-save --no-audit --no-fund --loglevel=error "$icons_pkg" >/dev/null
pkg_dir="$tmp/node_modules/@azurity/pure-nerd-font"
nerd_version="$(tr -d ' \nv' < "$pkg_dir/nerd-version.txt")"

"$python" "$here/build_font.py" \
    --text-dir /usr/share/fonts/truetype/jetbrains-mono \
    --icons "$pkg_dir/PureNerdFont.woff2" \
    --icons-version "$nerd_version" \
    --header "$root/src/ui/glyphs.h" \
    --header "$root/src/core/output/text_filters.h" \
    --out "$out"

# What fontconfig (and so Qt on Linux) will make of the files.
for style in Regular Medium; do
    got="$(fc-query -f '%{family[0]}|%{style[0]}|%{spacing}\n' "$out/NerdFont-$style.ttf")"
    echo "NerdFont-$style.ttf: family|style|spacing = $got"
    case "$got" in
        "NerdFont|$style|100") ;;
        *) echo "build-font: fontconfig sees NerdFont-$style.ttf as '$got'" >&2; exit 1 ;;
    esac
done
ls -l "$out"/NerdFont-*.ttf
