#!/bin/sh
# Builds the library and runs the example host: first on the simulated machine (a few
# simulated adapters), then on this machine itself.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "== tarvi-list on the simulated machine"
build/default/tests/tarvi-list-sim
echo "== tarvi-list on this machine"
build/default/tarvi-list
