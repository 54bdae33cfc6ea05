#!/bin/sh
# Installs what building and testing need, when this machine lacks it (Debian).
set -eu
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v clang++ >/dev/null 2>&1 || need="$need clang"
command -v pkg-config >/dev/null 2>&1 || need="$need pkgconf"
command -v nm >/dev/null 2>&1 || need="$need binutils"
command -v ip >/dev/null 2>&1 || need="$need iproute2"
command -v ifconfig >/dev/null 2>&1 || need="$need net-tools"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || need="$need libgmock-dev"
# The distribution's PCI ids list, which the name lookups are checked against.
[ -f /usr/share/misc/pci.ids ] || need="$need pci.ids"
# A DHCP server and client for the lease test; the packages start no daemon.
command -v dnsmasq >/dev/null 2>&1 || [ -x /usr/sbin/dnsmasq ] || need="$need dnsmasq-base"
command -v dhclient >/dev/null 2>&1 || [ -x /usr/sbin/dhclient ] || need="$need isc-dhcp-client"
# The benchmarks (bench/) and the reference CRC-32 they are compared with.
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
[ -f /usr/include/zlib.h ] || need="$need zlib1g-dev"
# libFuzzer for the fuzz preset: clang's runtime of its own version.
if command -v clang++ >/dev/null 2>&1; then
    clang_major=$(clang++ -dumpversion 2>/dev/null | cut -d. -f1)
    if [ -n "$clang_major" ] && ! ls /usr/lib/llvm-"$clang_major"/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
            >/dev/null 2>&1; then
        need="$need libclang-rt-$clang_major-dev"
    fi
else
    need="$need libclang-rt-14-dev"
fi
if [ -n "$need" ]; then
    echo "installing:$need"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q $need
fi
