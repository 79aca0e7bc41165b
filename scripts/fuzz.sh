#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for the given number of seconds, starting from its committed corpus.
#   sh scripts/fuzz.sh [seconds] [target ...]      targets: every add_fuzz_target of fuzz/CMakeLists.txt
#                                                 (listed in build-fuzz/fuzz/targets.txt; default: all)
# New inputs that grow coverage go to build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/findings/<target> and makes the script fail. Copy a crash input into the target's committed
# corpus (the CORPUS folder of its line, by default fuzz/corpus/<target>/) once it is fixed, so the
# ctest replay keeps it fixed. To keep a grown corpus small before committing it:
#   build-fuzz/fuzz/fuzz_<target> -merge=1 <committed corpus> build-fuzz/corpus/<target>
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
BUILD=build-fuzz
JOBS=${FUZZ_JOBS:-4}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCRELAY_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
else
  cmake "$BUILD" >/dev/null  # picks up targets added since
fi
LIST="$BUILD/fuzz/targets.txt"
TARGETS=${*:-$(cut -d' ' -f1 "$LIST")}
corpus_of() { awk -v t="$1" '$1 == t { print $2 }' "$LIST"; }
# The memory a run of the target may take (its RSS_LIMIT_MB in fuzz/CMakeLists.txt).
rss_limit_of() { awk -v t="$1" '$1 == t { print ($3 == "" ? 4096 : $3) }' "$LIST"; }
# The largest single allocation it may make (its MALLOC_LIMIT_MB, else the same).
malloc_limit_of() { awk -v t="$1" '$1 == t { print ($4 == "" ? ($3 == "" ? 4096 : $3) : $4) }' "$LIST"; }
# Whether an allocation past that fails instead of being a finding (ALLOCATIONS_FAIL_PAST_LIMIT).
past_limit_fails() { awk -v t="$1" '$1 == t && $5 == "fail" { found = 1 } END { exit !found }' "$LIST"; }
for t in $TARGETS; do
  if [ -z "$(corpus_of "$t")" ]; then echo "fuzz.sh: no fuzz target $t (see $LIST)" >&2; exit 2; fi
done
for t in $TARGETS; do
  cmake --build "$BUILD" -j"$JOBS" --target "fuzz_$t"
done

status=0
for t in $TARGETS; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/findings/$t"
  bin="$BUILD/fuzz/fuzz_$t"
  corpus=$(corpus_of "$t")
  rss=$(rss_limit_of "$t")
  malloc=$(malloc_limit_of "$t")
  asan=detect_leaks=1:abort_on_error=1
  past="in one allocation"
  if past_limit_fails "$t"; then
    # Its limits stand for a data limit of the code it runs: AddressSanitizer keeps little freed
    # memory beside it (256 MB by default, which the limit would count).
    asan="$asan:allocator_may_return_null=1:max_allocation_size_mb=$malloc:quarantine_size_mb=16"
    past="in one allocation, past which it fails"
  fi
  echo "fuzz.sh: $t for ${SECONDS_EACH}s, at most ${rss} MB (${malloc} MB $past)"
  if ! ASAN_OPTIONS=$asan UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$bin" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" -max_len=65536 \
      -artifact_prefix="$BUILD/findings/$t/" -print_final_stats=1 \
      "$BUILD/corpus/$t" "$corpus" >"$BUILD/findings/$t.log" 2>&1; then
    echo "fuzz.sh: $t FOUND A CRASH (see $BUILD/findings/$t.log)"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$BUILD/findings/$t.log" | sed "s/^/fuzz.sh: $t /" || true
done
exit $status
