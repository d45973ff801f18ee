#!/usr/bin/env bash
# Runs the normal suite's test programs once under valgrind's memcheck: leaks, invalid reads and
# writes, and uses of uninitialised values end the script with a failure.
#
#   tests/reliability/run_valgrind.sh [build directory]
#
# The build directory defaults to build/default (the default preset's); it must hold a build of
# the tests. The long model-based run is left out, as in the normal suite.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/default}"
programs=(
    "$build_dir/tests/kernel_tests"
    "$build_dir/tests/mesh_tests"
    "$build_dir/tests/meshfiles_tests"
    "$build_dir/tests/reliability/reliability_tests"
)

status=0
for program in "${programs[@]}"; do
    if [ ! -x "$program" ]; then
        echo "run_valgrind.sh: $program is not built" >&2
        status=1
        continue
    fi
    echo "== valgrind $program"
    rc=0
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --track-origins=yes --error-exitcode=99 \
        --quiet "$program" --gtest_filter=-ModelBasedLong.* --gtest_brief=1 || rc=$?
    if [ "$rc" -eq 99 ]; then
        echo "run_valgrind.sh: memcheck found errors in $program" >&2
        status=1
    elif [ "$rc" -ne 0 ]; then
        echo "run_valgrind.sh: tests of $program failed under memcheck (exit $rc)" >&2
        status=1
    fi
done
exit "$status"
