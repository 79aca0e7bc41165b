#!/bin/sh
# Stops exactly what services-up.sh started, by PID, once no start or stop of the same folder is under way.
. "$(cd "$(dirname "$0")" && pwd)/services-state.sh"
services_state_check || exit 1
[ -d "$STATE" ] || exit 0
services_lock || exit 1
services_stop
exit 0
