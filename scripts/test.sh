#!/bin/sh
# Fresh Debian 12 machine to test results in one command: packages, build, services, ctest.
# ctest runs one test a processor at once, each at most 600 s; its whole output is shown and kept in
# build/test-run.log, and its summary is the last thing said. What the private session's own programs
# say (the keyring, the X server going away at the end) goes to build/test-session.log.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
. scripts/services-state.sh
export SERVICES_STATE="$STATE"
trap 'scripts/services-down.sh' EXIT INT TERM
scripts/services-up.sh
. "$SERVICES_STATE/env"
LOG=$(pwd)/build/test-run.log
SESSION_LOG=$(pwd)/build/test-session.log
rm -f "$LOG"
echo "test: ctest's whole output goes to $LOG as well; the session's own lines to $SESSION_LOG"
status=0
# ctest writes to descriptor 4, the terminal; the session's other programs to the session's log.
scripts/with-session.sh sh -c 'exec "$@" >&4 2>&1' sh \
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 --output-log "$LOG" \
  4>&1 >"$SESSION_LOG" 2>&1 || status=$?
[ -s "$LOG" ] || echo "test: ctest did not run; the session's lines are in $SESSION_LOG" >&2
exit $status
