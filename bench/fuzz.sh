#!/usr/bin/env bash
# Runs every fuzz target for long (default 10 minutes each) and prints the
# executions and crashes of each: scripts/fuzz.sh with a longer time.
#
#   bench/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
exec bash scripts/fuzz.sh "$seconds" "$@"
