#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the app need, and with
# "test" also those the tests need, skipping those already present. With "--only" it
# installs just the packages named after it (for the helper scripts). Uses sudo when
# not run as root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${1:-}" = --only ]; then
    wanted=("${@:2}")
else
    lists=("$here/packages-app.txt")
    [ "${1:-}" = test ] && lists+=("$here/packages-test.txt")
    mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | tr -s ' \t' '\n' | grep -v '^$')
fi
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
