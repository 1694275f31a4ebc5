#!/usr/bin/env bash
# `make test`: every test through CTest inside a private headless session.
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
ROOT=$(pwd)
exec bash scripts/session.sh ctest --test-dir "$ROOT/$BUILD_DIR" --output-on-failure --timeout 300 -j2
