#!/bin/sh
# Builds and runs the access app locally, every network setting on loopback. Where the fake web
# service is built (build/bin/fake_web_service), it stands in for the real service.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
PORT=${CLOUDNORVALE_LOCAL_PORT:-18080}
export CLOUDNORVALE_API_URL="http://127.0.0.1:$PORT/api"
export CLOUDNORVALE_PUBLIC_HOST=127.0.0.1 CLOUDNORVALE_SERVICE_HOST=127.0.0.1 CLOUDNORVALE_GATEWAY_HOST=127.0.0.1 CLOUDNORVALE_NTP_SERVER=127.0.0.1
FAKE_PID=""
if [ -x build/bin/fake_web_service ]; then
  build/bin/fake_web_service --port "$PORT" &
  FAKE_PID=$!
fi
trap '[ -n "$FAKE_PID" ] && kill "$FAKE_PID" 2>/dev/null; true' EXIT INT TERM
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running under Xvfb and a private session (nothing will be visible)" >&2
  scripts/with-session.sh build/bin/cloudnorvale "$@"
else
  build/bin/cloudnorvale "$@"
fi
