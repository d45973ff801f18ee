#!/usr/bin/env bash
# Builds the fuzz targets with the `fuzz` preset, writes their seed corpora and runs each target
# for a bounded time, starting from the kept corpus in fuzz/corpus/<encoding or format>/ (read,
# never written: new inputs go to the work directory). Whatever a target finds is left in the artifacts
# directory and ends the script with a failure.
#
#   fuzz/run_fuzzers.sh [seconds per target]
#
# Keeping what a longer run found: merge and minimise it into the kept corpus, small files only,
#   build/fuzz/fuzz/restore_text_fuzzer -merge=1 -max_len=65536 fuzz/corpus/text \
#       build/fuzz/fuzz-work/corpus/text
# and likewise for binary and for the mesh formats (mesh_stl_fuzzer into fuzz/corpus/stl, ...). An
# input that found a fault is added to fuzz/corpus/<encoding or format>/ as it stands, named
# regression-<what it found>, once the fault is mended; the test build replays the whole kept
# corpus on every run (reliability.FuzzCorpus.*).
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
# Runs one target for the bounded time from its work corpus, the kept corpus fuzz/corpus/<name>/
# and its seeds. A reader must not ask for memory out of proportion to its input: with inputs of
# at most 64 KiB, no single allocation may reach `malloc_limit` MiB.
run_target() {
    local target="$1" name="$2" dictionary="$3" seeds_dir="$4" malloc_limit="$5"
    local corpus="$work_dir/corpus/$name" artifacts="$work_dir/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    echo "== $target for $seconds s"
    if ! "$build_dir/fuzz/$target" "$corpus" "fuzz/corpus/$name" "$seeds_dir" \
        -dict="$dictionary" \
        -max_total_time="$seconds" \
        -max_len=65536 \
        -timeout=10 \
        -rss_limit_mb=1024 \
        -malloc_limit_mb="$malloc_limit" \
        -print_final_stats=1 \
        -artifact_prefix="$artifacts/"; then
        echo "$target found a failing input; see $artifacts" >&2
        status=1
    fi
}

for encoding in text binary; do
    run_target "restore_${encoding}_fuzzer" "$encoding" fuzz/save_file.dict "$seeds/$encoding" 64
done
# The mesh-file readers, from seeds of a few small files of each format.
for format in stl obj ply off; do
    run_target "mesh_${format}_fuzzer" "$format" fuzz/mesh_files.dict "fuzz/mesh_seeds/$format" 16
done
exit "$status"
