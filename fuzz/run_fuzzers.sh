#!/usr/bin/env bash
# Builds the fuzz targets with the `fuzz` preset, writes their seed corpora and runs each target
# for a bounded time. Whatever a target finds is left in the artifacts directory and ends the
# script with a failure.
#
#   fuzz/run_fuzzers.sh [seconds per target]
#
# Environment: FUZZ_SECONDS (default 60, the argument wins), FUZZ_BUILD_DIR (default build/fuzz),
# FUZZ_WORK_DIR (corpora and artifacts; default <build dir>/fuzz-work), FUZZ_JOBS (build jobs,
# default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
build_dir="${FUZZ_BUILD_DIR:-build/fuzz}"
work_dir="${FUZZ_WORK_DIR:-$build_dir/fuzz-work}"
jobs="${FUZZ_JOBS:-2}"

if ! command -v clang++ >/dev/null; then
    echo "run_fuzzers.sh: clang++ is needed (apt-get install -y clang libclang-rt-14-dev)" >&2
    exit 1
fi

cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$jobs"

seeds="$work_dir/seeds"
rm -rf "$seeds"
mkdir -p "$work_dir"
"$build_dir/fuzz/make_seed_corpus" "$seeds"

status=0
for encoding in text binary; do
    corpus="$work_dir/corpus/$encoding"
    artifacts="$work_dir/artifacts/$encoding"
    mkdir -p "$corpus" "$artifacts"
    echo "== restore_${encoding}_fuzzer for ${seconds} s"
    # A restore must not ask for memory out of proportion to the input: the limits are far above
    # what the reader needs for inputs of at most 64 KiB.
    if ! "$build_dir/fuzz/restore_${encoding}_fuzzer" "$corpus" "$seeds/$encoding" \
        -dict=fuzz/save_file.dict \
        -max_total_time="$seconds" \
        -max_len=65536 \
        -timeout=10 \
        -rss_limit_mb=1024 \
        -malloc_limit_mb=64 \
        -print_final_stats=1 \
        -artifact_prefix="$artifacts/"; then
        echo "restore_${encoding}_fuzzer found a failing input; see $artifacts" >&2
        status=1
    fi
done
# The mesh-file readers, from seeds of a few small files of each format.
for format in stl obj ply off; do
    corpus="$work_dir/corpus/mesh_$format"
    artifacts="$work_dir/artifacts/mesh_$format"
    mkdir -p "$corpus" "$artifacts"
    echo "== mesh_${format}_fuzzer for ${seconds} s"
    if ! "$build_dir/fuzz/mesh_${format}_fuzzer" "$corpus" "fuzz/mesh_seeds/$format" \
        -dict=fuzz/mesh_files.dict \
        -max_total_time="$seconds" \
        -max_len=65536 \
        -timeout=10 \
        -rss_limit_mb=1024 \
        -malloc_limit_mb=64 \
        -print_final_stats=1 \
        -artifact_prefix="$artifacts/"; then
        echo "mesh_${format}_fuzzer found a failing input; see $artifacts" >&2
        status=1
    fi
done
exit "$status"
