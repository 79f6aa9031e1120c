#!/usr/bin/env bash
# Installs what is missing, builds, and starts the terminal.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
BUILD_TARGET=sorrel "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/src/app/sorrel"
