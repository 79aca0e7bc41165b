#!/bin/sh
# Builds the libFuzzer programs with clang (address sanitizer, coverage on our code) in build-fuzz/ and
# runs one of them on a copy of its corpus.
#   sh scripts/fuzz.sh page_decoder 300     # target, seconds (default 300)
# New inputs that grow coverage land in build-fuzz/corpus/<target>; crashes in build-fuzz/findings/.
# To keep a grown corpus small before committing it:
#   build-fuzz/bin/fuzz_<target> -merge=1 fuzz/corpus/<target> build-fuzz/corpus/<target>
set -eu
target=${1:?target name, such as page_decoder}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
# Warnings gate the gcc build; clang's extra ones on code it was not written against do not stop fuzzing.
cmake --compile-no-warning-as-error -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DDOCRELAY_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target "fuzz_$target"
mkdir -p "$build/corpus/$target" "$build/findings"
cp -n "$root/fuzz/corpus/$target"/* "$build/corpus/$target/" 2>/dev/null || true
cd "$build/findings"
exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
  -timeout=20 -artifact_prefix="$build/findings/" "$build/corpus/$target"
