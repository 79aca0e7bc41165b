#!/bin/sh
# Builds the tree under one sanitizer in build-<name>/ (-DCN_SANITIZE=<name>, warnings still errors)
# and runs the test suite there, inside a private session, on the test services.
#   sh scripts/sanitize.sh asan|ubsan|tsan [ctest arguments ...]     e.g. ... tsan -R '^print_'
# Every instrumented process (the test programs and what they start: docrelay, peers, fakes) writes
# its findings to build-<name>/sanitizer-reports/; the script fails when a test fails or any report
# was written, and prints the reports. Suppressions: scripts/lsan.supp (leaks inside third-party
# libraries), scripts/tsan.supp (uninstrumented libraries), scripts/ubsan.supp (type checks that a
# process without descriptors cannot make); under tsan a report whose accesses lie
# wholly inside uninstrumented libraries, no frame of their stacks the project's, or a hand-over
# that a library orders out of the sanitizer's sight, named by the pair of its calls, is set apart
# (scripts/tsan-classify.awk), not a finding. Services already up under
# $SERVICES_STATE are used as they are; otherwise the script starts its own and stops them.
# SANITIZE_JOBS sets the build's and ctest's parallelism (default 4); SANITIZE_TARGETS, when set,
# builds only those targets (then pick their tests with ctest's -R).
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SAN=${1:-}
case "$SAN" in
  asan | ubsan | tsan) shift ;;
  *) echo "usage: sh scripts/sanitize.sh asan|ubsan|tsan [ctest arguments ...]" >&2; exit 2 ;;
esac
BUILD=build-$SAN
JOBS=${SANITIZE_JOBS:-4}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCN_SANITIZE="$SAN"
# shellcheck disable=SC2086 # a list of target names
cmake --build "$BUILD" -j"$JOBS" ${SANITIZE_TARGETS:+--target $SANITIZE_TARGETS}

REPORTS="$ROOT/$BUILD/sanitizer-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
case "$SAN" in
  asan)
    export ASAN_OPTIONS="log_path=$REPORTS/asan:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
    ;;
  ubsan)
    export UBSAN_OPTIONS="log_path=$REPORTS/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/ubsan.supp"
    ;;
  tsan)
    # A report does not end the program with an error of its own: the reports are sorted below.
    export TSAN_OPTIONS="log_path=$REPORTS/tsan:suppressions=$ROOT/scripts/tsan.supp:second_deadlock_stack=1:history_size=4:exitcode=0"
    ;;
esac

. scripts/services-state.sh
export SERVICES_STATE="$STATE"
if [ ! -f "$SERVICES_STATE/env" ]; then
  trap 'scripts/services-down.sh' EXIT INT TERM
  scripts/services-up.sh
fi
. "$SERVICES_STATE/env"

status=0
scripts/with-session.sh ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 900 "$@" || status=$?
if [ "$SAN" = tsan ]; then
  # ThreadSanitizer's reports of races wholly inside uninstrumented libraries (Qt's, GLib's own
  # threads on their own memory), no frame of either access the project's, are set apart; every
  # other report is a finding.
  find "$BUILD/bin" "$BUILD/tests" "$BUILD/lib" -type f -printf '%f\n' | sort -u >"$REPORTS.modules"
  rm -f "$REPORTS.library" "$REPORTS.findings"
  if [ -n "$(ls "$REPORTS")" ]; then
    awk -v modules="$REPORTS.modules" -v own="$REPORTS.library" -v found="$REPORTS.findings" \
      -f scripts/tsan-classify.awk "$REPORTS"/*
  fi
  # Deaths and other errors of the sanitizer itself, outside any report ("==PID==ThreadSanitizer: ...",
  # "==PID==ERROR: ThreadSanitizer: ..."); not its notice of a printf specifier it does not know (one
  # the logger's test registers with glibc).
  morte='^==[0-9]+==((ERROR|FATAL): )?ThreadSanitizer'
  notice='ThreadSanitizer: WARNING: unexpected format specifier in printf interceptor'
  grep -l -E "$morte" -r "$REPORTS" | while read -r f; do
    if grep -E "$morte" "$f" | grep -v -q -F "$notice"; then
      echo "==== $f"
      grep -E "$morte" "$f" | grep -v -F "$notice"
    fi
  done >>"$REPORTS.findings"
  if [ -f "$REPORTS.library" ]; then
    echo "sanitize.sh: tsan: $(grep -c 'WARNING: ThreadSanitizer:' "$REPORTS.library") reports set apart, in $REPORTS.library:" >&2
    # Each hand-over rule's count by its name; the rest lie wholly inside the libraries.
    sed -n 's/^==== .* (\([a-z-]*\))$/\1/p; s/^==== [^ ]*$/wholly inside uninstrumented libraries/p' "$REPORTS.library" |
      sort | uniq -c | sed 's/^/  /' >&2
  fi
  if [ -s "$REPORTS.findings" ]; then
    cat "$REPORTS.findings"
    echo "sanitize.sh: tsan findings: $(grep -c -E "WARNING: ThreadSanitizer:|$morte" "$REPORTS.findings"), in $REPORTS.findings" >&2
    status=1
  fi
  exit $status
fi
# A finding, not a notice (such as ASan's word on a printf specifier it does not know).
found=$(grep -l -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer:' -r "$REPORTS" | sort || true)
if [ "$SAN" = asan ] && [ -n "$found" ]; then
  # Leaks allocated only at the exact library call sites that scripts/lsan.supp lists ("#site").
  # shellcheck disable=SC2086 # a list of file names
  apart=$(awk -f scripts/lsan-classify.awk scripts/lsan.supp $found | sort)
  if [ -n "$apart" ]; then
    echo "sanitize.sh: asan: $(echo "$apart" | wc -l) leak reports set apart (library call sites of scripts/lsan.supp):" >&2
    echo "$apart" >&2
    found=$(echo "$found" | grep -v -x -F "$apart" || true)
  fi
fi
if [ -n "$found" ]; then
  for f in $found; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitize.sh: $SAN findings in $REPORTS: $(echo "$found" | wc -l)" >&2
  status=1
fi
exit $status
