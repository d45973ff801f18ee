#!/usr/bin/env bash
# Clones the sources of the two peer readers the peer benchmarks build (an OBJ reader and a PLY
# reader; neither is packaged) at the commits the figures were taken with, into FOLDER (default
# build/bench/peer-sources, where the bench preset looks: ZEMO_BENCH_PEER_SOURCES). Only the files
# the benchmarks build are checked out. RAPIDOBJ_URL and MINIPLY_URL name other copies of the
# repositories: a URL git can fetch from, or a local bare repository.
#   bench/fetch_peer_sources.sh [FOLDER]
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${1:-$source_dir/build/bench/peer-sources}"

# fetch NAME URL COMMIT PATH...: NAME/ in the folder holds PATH... as they are at COMMIT.
fetch() {
    local name=$1 url=$2 commit=$3
    shift 3
    local target=$folder/$name
    if [ "$(cat "$target/.commit" 2>/dev/null)" = "$commit" ]; then
        echo "$name: at $commit already"
        return
    fi
    rm -rf "$target"
    mkdir -p "$target"
    if [ -d "$url" ] && git --git-dir="$url" rev-parse --is-bare-repository >/dev/null 2>&1; then
        git --git-dir="$url" archive "$commit" "$@" | tar -x -C "$target"
    else
        # Without blobs at first: the checkout fetches only the files it asks for.
        local clone=$target/.clone
        git clone -q --filter=blob:none --no-checkout --depth 1 "$url" "$clone"
        git -C "$clone" fetch -q --depth 1 origin "$commit"
        git -C "$clone" checkout -q "$commit" -- "$@"
        (cd "$clone" && tar -c "$@") | tar -x -C "$target"
        rm -rf "$clone"
    fi
    echo "$commit" >"$target/.commit"
    echo "$name: $commit"
}

fetch rapidobj "${RAPIDOBJ_URL:-https://github.com/guybrush77/rapidobj.git}" \
    fe4c779314b0daed19530c8b5aa323c789d08f81 include/rapidobj/rapidobj.hpp LICENSE
fetch miniply "${MINIPLY_URL:-https://github.com/vilya/miniply.git}" \
    1a235c70390fadf789695c9ccbf285ae712416b3 miniply.h miniply.cpp LICENSE.md
