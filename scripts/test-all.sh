#!/usr/bin/env bash
# Builds Vorlane and runs every check: formatting and include layering, a g++ build (warnings are
# errors) with all tests and one short run of every benchmark, a clang++ build under AddressSanitizer +
# UndefinedBehaviorSanitizer (warnings are errors there too) with all tests, the concurrency tests under
# ThreadSanitizer, and a short run of every fuzz target, side by side on the machine's cores. Fails on
# the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${VORLANE_FUZZ_SECONDS:-60}

step() { printf '\n==== %s (at %d s) ====\n' "$*" "$SECONDS"; }

common_options=(-DVORLANE_WERROR=ON)

# ctest with its arguments; as root (as CI runs) a skipped test fails the run: nothing is missing then.
run_tests() {
  local log
  log=$(mktemp)
  ctest "$@" | tee "$log"
  if [ "$(id -u)" -eq 0 ] && grep -q '(Skipped)' "$log"; then
    echo "tests were skipped although this run is root: a test that skips here cannot fail" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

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
run_tests --test-dir build -j "$jobs" --output-on-failure --timeout 600

step "every test binary run directly, all its cases in one process, side by side"
run_binary() {  # name: runs build/tests/NAME; its output only when it fails
  local log
  log=$(mktemp)
  if (cd build && "./tests/$1" --gtest_brief=1) >"$log" 2>&1; then
    echo "-- $1: $(tail -n 1 "$log")"
  else
    cat "$log"
    echo "-- $1 failed"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
export -f run_binary
find build/tests -maxdepth 1 -type f -executable -name 'test_*' -printf '%f\n' | sort |
  xargs -P "$jobs" -I{} bash -c 'run_binary "$@"' _ {}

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

# clang++ with assertions on (Debug) at -O1: the sanitized tests take about half the time they take
# unoptimised, and the reports keep their lines. The benchmarks are built for clang's warnings only.
step "clang++ build under AddressSanitizer + UndefinedBehaviorSanitizer (warnings are errors) and all tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
configure_and_build build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVORLANE_SANITIZE=address
run_tests --test-dir build-asan -j "$jobs" --output-on-failure --timeout 1200

step "ThreadSanitizer build and the concurrency tests"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S "$root" -B build-tsan -G Ninja "${common_options[@]}" -DVORLANE_SANITIZE=thread -DVORLANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_e2e test_regex test_tools test_engine
run_tests --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 1200 -R 'Concurrency|OnThreads'

# The fuzz targets run side by side, one per core, for VORLANE_FUZZ_SECONDS (60) times their number in
# all: the engine's targets (rule texts, matching, prefilter, regex, the pipe) twice as long as the rest.
engine_fuzz_targets=" compile_fuzz matcher_fuzz pipe_fuzz prefilter_fuzz regex_fuzz "
shopt -s nullglob
fuzz_targets=()
for source in fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done
fuzz_weight() { [[ $engine_fuzz_targets == *" $1 "* ]] && echo 2 || echo 1; }
weights=0
for name in "${fuzz_targets[@]}"; do weights=$((weights + $(fuzz_weight "$name"))); done
fuzz_unit=$(((fuzz_seconds * ${#fuzz_targets[@]} + weights - 1) / weights))

step "fuzz targets side by side on $jobs cores, $((fuzz_seconds * ${#fuzz_targets[@]})) s of fuzzing in all"
cmake -S "$root" -B build-fuzz -G Ninja "${common_options[@]}" -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_FUZZ=ON -DVORLANE_SANITIZE=address \
  -DVORLANE_BUILD_TESTS=OFF -DVORLANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]}"

fuzz_one() {  # name seconds: runs the target, its status into build-fuzz/NAME.status
  local name=$1 seconds=$2
  local options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096)
  [ -f "fuzz/$name.dict" ] && options+=(-dict="$root/fuzz/$name.dict")
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  mkdir -p "build-fuzz/corpus/$name"
  local status=0
  (cd build-fuzz && "./fuzz/$name" "${options[@]}" "corpus/$name" "${seeds[@]}") >"build-fuzz/$name.log" 2>&1 || status=$?
  echo "$status" >"build-fuzz/$name.status"
}
# the longest first, so that the last to start are the short ones
ordered=()
for name in "${fuzz_targets[@]}"; do [ "$(fuzz_weight "$name")" = 2 ] && ordered+=("$name"); done
for name in "${fuzz_targets[@]}"; do [ "$(fuzz_weight "$name")" = 1 ] && ordered+=("$name"); done
for name in "${ordered[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  seconds=$((fuzz_unit * $(fuzz_weight "$name")))
  echo "-- $name: ${seconds} s"
  fuzz_one "$name" "$seconds" &
done
wait
fuzz_failures=0
for name in "${ordered[@]}"; do
  echo "-- $name"
  if [ "$(cat "build-fuzz/$name.status")" != 0 ]; then
    tail -n 60 "build-fuzz/$name.log"
    echo "fuzz target $name failed"
    fuzz_failures=$((fuzz_failures + 1))
  else
    tail -n 12 "build-fuzz/$name.log"
  fi
done
[ "$fuzz_failures" -eq 0 ] || exit 1

step "all tests passed"
