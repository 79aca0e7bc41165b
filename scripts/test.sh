#!/bin/sh
# Fresh Debian 12 machine to test results in one command: packages, build, services, ctest.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
. scripts/services-state.sh
export SERVICES_STATE="$STATE"
trap 'scripts/services-down.sh' EXIT INT TERM
scripts/services-up.sh
. "$SERVICES_STATE/env"
scripts/with-session.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
