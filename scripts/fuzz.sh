#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (the fuzz preset) and runs each one for a
# bounded time from its seed corpus: `scripts/fuzz.sh [seconds per target] [targets...]`
# (default 10 seconds, every target). New inputs go to a scratch folder, not into the tree; a
# crash leaves its input in build/fuzz/artifacts/ and fails the run. See fuzz/README.md.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-10}
[ $# -gt 0 ] && shift
jobs=${FUZZ_JOBS:-4}
./scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
root=$(pwd)
bin=$root/build/fuzz/fuzz
artifacts=$root/build/fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(cd "$root/fuzz/corpus" && ls)
fi
for t in $targets; do
    [ -x "$bin/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
done
# One target per job; each writes its log to the scratch folder, shown when it fails.
status=0
echo "$targets" | tr ' ' '\n' | xargs -P "$jobs" -I{} sh -c '
    t=$1; bin=$2; root=$3; scratch=$4; artifacts=$5; seconds=$6
    mkdir -p "$scratch/$t"
    if "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
           -artifact_prefix="$artifacts/$t-" "$scratch/$t" "$root/fuzz/corpus/$t" \
           >"$scratch/$t.log" 2>&1; then
        runs=$(sed -n "s/^stat::number_of_executed_units: *//p" "$scratch/$t.log")
        echo "fuzz $t: ${runs:-?} runs, no crash"
    else
        echo "fuzz $t: FAILED" >&2
        tail -n 60 "$scratch/$t.log" >&2
        exit 1
    fi' sh {} "$bin" "$root" "$scratch" "$artifacts" "$seconds" || status=1
exit $status
