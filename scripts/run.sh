#!/bin/sh
# Installs the packages, builds, and runs what was built (scripts/run-local.sh): the access app with its
# local fakes, or with --print FILE... the local print through docrelay.
# The build's output goes to build/run-build.log; it is shown with VERBOSE=1, or its end when it fails.
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's job count (default: one a processor).
# It runs from any folder and changes none: the FILE names of --print are the caller's.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
if [ "${VERBOSE:-0}" = 1 ]; then
  "$ROOT/scripts/build.sh"
else
  mkdir -p "$ROOT/build"
  echo "run: building (the first time takes a while; its output goes to $ROOT/build/run-build.log)"
  if ! "$ROOT/scripts/build.sh" >"$ROOT/build/run-build.log" 2>&1; then
    tail -n 30 "$ROOT/build/run-build.log" >&2
    echo "run: the build failed; its whole output is in $ROOT/build/run-build.log" >&2
    exit 1
  fi
fi
exec sh "$ROOT/scripts/run-local.sh" "$@"
