#!/usr/bin/env bash
# Installs the peer mesh library's and the peer STL reader's development packages from Debian when
# they are missing, clones the peer OBJ and PLY readers' sources when they are not there yet (a
# machine without the network leaves their comparisons out), builds the benchmark preset (whose
# configure step then finds the peers) and runs the suite, then the peer readers' program, with the
# peers' comparisons beside our own figures. Arguments go to both benchmark programs, e.g.
#   bench/run_peers.sh --benchmark_filter='^peers?/'
# ZEMO_BENCH_BUILD_DIR chooses another build directory than the preset's build/bench.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZEMO_BENCH_BUILD_DIR:-$source_dir/build/bench}"

missing=()
for package in libopenmesh-dev libadmesh-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if ((${#missing[@]} > 0)); then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi
"$source_dir/bench/fetch_peer_sources.sh" "$build_dir/peer-sources" ||
    echo "run_peers.sh: the peer readers' sources could not be cloned; their comparisons are left out"

cd "$source_dir"
cmake --preset bench -B "$build_dir" -DZEMO_BENCH_PEER_SOURCES="$build_dir/peer-sources"
cmake --build "$build_dir" -j2
"$build_dir/bench/zemo_bench" "$@"
exec "$build_dir/bench/zemo_peers_bench" "$@"
