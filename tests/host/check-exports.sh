#!/bin/sh
# Compares the dynamic symbols that the shared object defines with the expected list: every
# one of them, also those of the C++ runtime and the toolchain (names beginning with '_').
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$want" ]; then
    echo "exported names differ (< expected, > actual):"
    printf '%s\n' "$want" > /tmp/tarvi-exports-want.$$
    printf '%s\n' "$actual" > /tmp/tarvi-exports-have.$$
    diff /tmp/tarvi-exports-want.$$ /tmp/tarvi-exports-have.$$ || true
    rm -f /tmp/tarvi-exports-want.$$ /tmp/tarvi-exports-have.$$
    exit 1
fi
echo "exports ok: $(printf '%s\n' "$actual" | wc -l) names"
