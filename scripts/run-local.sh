#!/bin/sh
# Runs what scripts/run.sh built (in $BUILD_DIR, default build), every network setting on loopback.
#   sh scripts/run-local.sh             the access app. Where the fake web service is built, it stands in for
#     the real service on 127.0.0.1:$CLOUDNORVALE_LOCAL_PORT (default 18080); the app starts only once it
#     listens there. With CLOUDNORVALE_LOCAL_REGISTRO=1 one access is registered with it first, as the
#     new-access wizard does, so that the app opens on the accesses screen; the app starts only when that
#     registration succeeded. Without a display, or without a Secret Service on the session bus, the app
#     runs in a private session of scripts/with-session.sh (its own bus and keyring; under Xvfb without a
#     display).
#   sh scripts/run-local.sh --print FILE...   prints the page images FILE... (one A4 document each) through
#     docrelay, the loopback channel library and the project's print-server side, on print services of its
#     own (never the test command's): their folder $PRINT_SERVICES_STATE, cupsd on 127.0.0.1:$PRINT_CUPS_PORT
#     (18641), the virtual printer on $PRINT_IPPEVE_PORT (18642). It starts them only when they are not up,
#     keeps every earlier result, and leaves them up. The PDF queue (default) writes into the folder's
#     pdf-out, PRINT_QUEUE=Sim prints on the virtual printer, which keeps its jobs in ippeve-out.
#     The services' and docrelay's output of each call is kept in a folder of its own under the folder's
#     print-logs (shown with VERBOSE=1). Two calls at once each print their own files and find their own
#     results; the first starts the services, the second waits for that start and uses them.
# It runs from any folder: FILE names are the caller's, and nothing changes folder.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${BUILD_DIR:-build}
case $B in /*) ;; *) B=$ROOT/$B ;; esac
if [ "${1:-}" = "--print" ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: sh scripts/run.sh --print FILE..." >&2; exit 2; }
  # Beside the test services' default folder, under another name.
  PSTATE=${PRINT_SERVICES_STATE:-$(unset SERVICES_STATE; . "$ROOT/scripts/services-state.sh"; dirname "$STATE")/cloudnorvale-print}
  if ! up=$(SERVICES_STATE="$PSTATE" SERVICES_CUPS_PORT="${PRINT_CUPS_PORT:-18641}" \
      SERVICES_IPPEVE_PORT="${PRINT_IPPEVE_PORT:-18642}" SERVICES_KEEP=1 sh "$ROOT/scripts/services-up.sh" 2>&1); then
    printf '%s\n' "$up" >&2
    echo "run: the print services did not start in $PSTATE" >&2
    exit 1
  fi
  [ "${VERBOSE:-0}" != 1 ] || printf '%s\n' "$up"
  . "$PSTATE/env"
  # This call's logs, in a folder of its own (the time and this shell's PID make its name).
  mkdir -p -m 0700 "$SERVICES_STATE/print-logs"
  LOGS=$SERVICES_STATE/print-logs/$(date +%Y%m%d-%H%M%S)-$$
  mkdir -m 0700 "$LOGS"
  printf '%s\n' "$up" >"$LOGS/services-up.log"
  status=0
  "$B/bin/docrelay_local_print" --folder "$LOGS" "$B/bin/docrelay" "$B/lib/libvantlerapi.so" "${PRINT_QUEUE:-PDF}" "$@" ||
    status=$?
  echo "run: the print services stay up in $SERVICES_STATE (stop them with SERVICES_STATE='$SERVICES_STATE' sh '$ROOT/scripts/services-down.sh')"
  exit $status
fi

PORT=${CLOUDNORVALE_LOCAL_PORT:-18080}
export CLOUDNORVALE_API_URL="http://127.0.0.1:$PORT/api"
export CLOUDNORVALE_PUBLIC_HOST=127.0.0.1 CLOUDNORVALE_SERVICE_HOST=127.0.0.1 CLOUDNORVALE_GATEWAY_HOST=127.0.0.1 CLOUDNORVALE_NTP_SERVER=127.0.0.1
FAKE_PID=""
FAKE_OUT=""
trap '[ -z "$FAKE_PID" ] || kill "$FAKE_PID" 2>/dev/null; [ -z "$FAKE_OUT" ] || rm -f "$FAKE_OUT"; true' EXIT
trap 'exit 130' INT TERM
if [ -x "$B/bin/fake_web_service" ]; then
  FAKE_OUT=$(mktemp)
  "$B/bin/fake_web_service" --port "$PORT" >"$FAKE_OUT" 2>&1 &
  FAKE_PID=$!
  # It names its address once it listens; its failure line begins with its name too. At most 30 s.
  i=0
  until grep -qx "fake_web_service: $CLOUDNORVALE_API_URL" "$FAKE_OUT"; do
    if ! kill -0 "$FAKE_PID" 2>/dev/null || [ $i -ge 300 ]; then
      echo "run: the local fake web service is not listening on 127.0.0.1:$PORT${FAKE_OUT:+: $(cat "$FAKE_OUT")}" >&2
      echo "run: the app is not started; when another program holds the port, choose another: CLOUDNORVALE_LOCAL_PORT=N sh scripts/run.sh" >&2
      exit 1
    fi
    i=$((i + 1))
    sleep 0.1
  done
fi
REGISTRAR=""
if [ "${CLOUDNORVALE_LOCAL_REGISTRO:-0}" = 1 ] && [ -x "$B/bin/cn_registrar_local" ]; then
  REGISTRAR="$B/bin/cn_registrar_local"
fi
# A Secret Service the app can reach: on the session bus (the address given, else the user's bus socket;
# nothing is autolaunched), running or startable.
secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || return 1
  names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>/dev/null;
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListActivatableNames 2>/dev/null) ||
    true
  printf '%s\n' "$names" | grep -q '"org.freedesktop.secrets"'
}
# The registration and the app share one keyring: the desktop's, or the private session's. The app
# starts only when the registration asked for succeeded.
APP="$B/bin/cloudnorvale"
REFUSED="run: the local registration failed (its line above); the app is not started"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && secret_service; then
  if [ -n "$REGISTRAR" ] && ! "$REGISTRAR"; then
    echo "$REFUSED" >&2
    exit 1
  fi
  "$APP" "$@"
  exit $?
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running under Xvfb and a private session (nothing will be visible)" >&2
else
  echo "run: the session bus has no Secret Service (org.freedesktop.secrets), where the app keeps its connection data and PIN;" \
    "running it in a private session with a keyring of its own, which ends with it" >&2
  export WITH_SESSION_DISPLAY=keep
fi
# A signal to this script ends the session too.
. "$ROOT/scripts/forward-signals.sh"
run_forwarding pid "$ROOT/scripts/with-session.sh" sh -c 'if [ -n "$1" ] && ! "$1"; then echo "$2" >&2; exit 1; fi; shift 2; exec "$@"' \
  sh "$REGISTRAR" "$REFUSED" "$APP" "$@"
exit $CHILD_STATUS
