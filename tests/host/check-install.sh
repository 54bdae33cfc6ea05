#!/bin/sh
# Installs the built library into a temporary prefix and builds the C host program against it,
# once with pkg-config and once with find_package(tarvi), and runs both.
# Arguments: build tree, host program source, tarvi_version.h's directory, expected version,
# C compiler, CMake generator, pkg-config, extra compile and link flags (may be empty).
set -eu
build=$1
source=$2
version_dir=$3
version=$4
cc=$5
generator=$6
pkg_config=$7
flags=$8
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvi-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "== pkg-config"
pc=$(find "$prefix" -name tarvi.pc)
[ -n "$pc" ] || { echo "no tarvi.pc under the prefix"; exit 1; }
export PKG_CONFIG_LIBDIR="$(dirname "$pc")"
have=$("$pkg_config" --modversion tarvi)
[ "$have" = "$version" ] || { echo "tarvi.pc has version $have, expected $version"; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror $flags $("$pkg_config" --cflags tarvi) \
    -I"$version_dir" "$source" -o "$tmp/pc_host" $("$pkg_config" --libs tarvi)
LD_LIBRARY_PATH="$("$pkg_config" --variable=libdir tarvi)" "$tmp/pc_host"

echo "== find_package(tarvi)"
cmake -S "$here/installed" -B "$tmp/cmake_host" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DTARVI_EXPECTED_VERSION="$version" -DTARVI_HOST_SOURCE="$source" \
    -DTARVI_VERSION_DIR="$version_dir" >/dev/null
cmake --build "$tmp/cmake_host" >/dev/null
"$tmp/cmake_host/installed_host"
