#!/bin/sh
# Builds and runs the access app locally, every network setting on loopback. Where the fake web
# service is built (build/bin/fake_web_service), it stands in for the real service: the app then
# goes through its real first run (start-up screen, checks with the service, first screen).
# With CLOUDNORVALE_LOCAL_REGISTRO=1 one access is registered with the fake service first, as the
# new-access wizard does, so that the app opens on the accesses screen with that access.
#   sh scripts/run.sh --print FILE...   prints the page images FILE... (one A4 document each) through docrelay,
#     the loopback channel library and the project's print-server side, on the test services' CUPS and
#     its PDF queue (PRINT_QUEUE=Sim for the virtual printer), and says where the PDF landed (the services'
#     own folder, $SERVICES_PDF_OUT of their env file).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ "${1:-}" = "--print" ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: sh scripts/run.sh --print FILE..." >&2; exit 2; }
  # The test services stay up afterwards (stop them with scripts/services-down.sh).
  sh scripts/services-up.sh >/dev/null
  . scripts/services-state.sh
  . "$STATE/env"
  exec build/bin/docrelay_local_print build/bin/docrelay build/lib/libvantlerapi.so "${PRINT_QUEUE:-PDF}" "$@"
fi
PORT=${CLOUDNORVALE_LOCAL_PORT:-18080}
export CLOUDNORVALE_API_URL="http://127.0.0.1:$PORT/api"
export CLOUDNORVALE_PUBLIC_HOST=127.0.0.1 CLOUDNORVALE_SERVICE_HOST=127.0.0.1 CLOUDNORVALE_GATEWAY_HOST=127.0.0.1 CLOUDNORVALE_NTP_SERVER=127.0.0.1
FAKE_PID=""
if [ -x build/bin/fake_web_service ]; then
  FAKE_OUT=$(mktemp)
  build/bin/fake_web_service --port "$PORT" >"$FAKE_OUT" &
  FAKE_PID=$!
  # It names its address once it listens; wait for that, at most 5 s.
  i=0
  until grep -q 'fake_web_service:' "$FAKE_OUT" 2>/dev/null || [ $i -ge 50 ]; do i=$((i + 1)); sleep 0.1; done
  rm -f "$FAKE_OUT"
fi
trap '[ -n "$FAKE_PID" ] && kill "$FAKE_PID" 2>/dev/null; true' EXIT INT TERM
REGISTRAR=""
if [ "${CLOUDNORVALE_LOCAL_REGISTRO:-0}" = 1 ] && [ -x build/bin/cn_registrar_local ]; then
  REGISTRAR=build/bin/cn_registrar_local
fi
# The registration and the app share one keyring: the desktop's, or the private session's.
run_app() {
  if [ -n "$REGISTRAR" ]; then
    "$REGISTRAR" && exec build/bin/cloudnorvale "$@"
  fi
  exec build/bin/cloudnorvale "$@"
}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running under Xvfb and a private session (nothing will be visible)" >&2
  scripts/with-session.sh sh -c 'if [ -n "$1" ]; then "$1" || exit $?; fi; shift; exec build/bin/cloudnorvale "$@"' \
    sh "$REGISTRAR" "$@"
else
  (run_app "$@")
fi
