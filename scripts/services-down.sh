#!/bin/sh
# Stops exactly what services-up.sh started, by PID.
. "$(cd "$(dirname "$0")" && pwd)/services-state.sh"
services_state_check || exit 1
for s in ippeve cupsd sysbus; do
  f="$STATE/$s.pid"
  if [ -f "$f" ]; then
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null
    rm -f "$f"
  fi
done
rm -f "$PDF_CONF"
# Without its env file the state no longer says the services are up (sanitize.sh starts its own then).
rm -f "$STATE/env"
exit 0
