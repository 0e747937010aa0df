#!/usr/bin/env bash
# Builds Vorlane and runs every check: formatting and include layering, a normal build (warnings are
# errors) with all tests and one short run of every benchmark, a clang++ build, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a
# short run of every fuzz target. Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${VORLANE_FUZZ_SECONDS:-60}

step() { printf '\n==== %s ====\n' "$*"; }

common_options=(-DVORLANE_WERROR=ON)

configure_and_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "${common_options[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "formatting (clang-format-14 on *.h and *.cpp; never on Markdown)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.h' '*.cpp'
else
  find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0
fi | xargs -0 clang-format-14 --dry-run -Werror

step "include layering"
scripts/check-layers.sh

step "normal build and all tests"
configure_and_build build
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

step "every test binary run directly, all its cases in one process"
for binary in build/tests/test_*; do
  [ -x "$binary" ] && [ -f "$binary" ] || continue
  echo "-- $(basename "$binary")"
  (cd build && "./tests/$(basename "$binary")" --gtest_brief=1)
done

step "one short run of every benchmark"
for bench in build/bench/*_bench; do
  log=build/bench/$(basename "$bench").log
  if ! "$bench" --benchmark_min_time=0 >"$log" 2>&1 || grep -q "ERROR OCCURRED" "$log"; then
    tail -n 40 "$log"
    echo "benchmark $(basename "$bench") failed"
    exit 1
  fi
  echo "-- $(basename "$bench") ok"
done

step "clang++ build (warnings are errors under both compilers)"
configure_and_build build-clang -DCMAKE_CXX_COMPILER=clang++

step "AddressSanitizer + UndefinedBehaviorSanitizer build and all tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=address -DVORLANE_BUILD_BENCH=OFF
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 1200

step "ThreadSanitizer build and the concurrency tests"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S "$root" -B build-tsan -G Ninja "${common_options[@]}" -DVORLANE_SANITIZE=thread -DVORLANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_e2e test_regex
ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 1200 -R 'Concurrency'

step "fuzz targets, ${fuzz_seconds} s each"
shopt -s nullglob
fuzz_targets=()
for source in fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done
cmake -S "$root" -B build-fuzz -G Ninja "${common_options[@]}" -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_FUZZ=ON -DVORLANE_SANITIZE=address \
  -DVORLANE_BUILD_TESTS=OFF -DVORLANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]}"
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  options=(-max_total_time="$fuzz_seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096)
  [ -f "fuzz/$name.dict" ] && options+=(-dict="$root/fuzz/$name.dict")
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name") || seeds=()
  echo "-- $name"
  log=build-fuzz/$name.log
  if ! (cd build-fuzz && "./fuzz/$name" "${options[@]}" "corpus/$name" "${seeds[@]/#/$root/}") >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 12 "$log"
done

step "all tests passed"
