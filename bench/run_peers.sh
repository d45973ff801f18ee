#!/usr/bin/env bash
# Installs the peer mesh library's development package from Debian when it is missing, builds the
# benchmark preset (whose configure step then finds the peer) and runs the suite with the peer's
# comparison beside our own figures. Arguments go to the benchmark program, e.g.
#   bench/run_peers.sh --benchmark_filter='^peer/'
# ZEMO_BENCH_BUILD_DIR chooses another build directory than the preset's build/bench.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZEMO_BENCH_BUILD_DIR:-$source_dir/build/bench}"

if ! dpkg-query -W -f='${Status}' libopenmesh-dev 2>/dev/null | grep -q 'install ok installed'; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq libopenmesh-dev
fi

cd "$source_dir"
cmake --preset bench -B "$build_dir"
cmake --build "$build_dir" -j2
exec "$build_dir/bench/zemo_bench" "$@"
