#!/usr/bin/env bash
# Installs what is missing, builds the game and its demo data, and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
exec build/default/bin/ovx
