#!/bin/sh
# Builds everything and runs the tests. With "sanitize", under AddressSanitizer and
# UndefinedBehaviorSanitizer; with "tsan", the concurrency tests under ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-default}
./scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
