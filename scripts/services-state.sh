# Sourced by services-up.sh, services-down.sh and test.sh: STATE is the services' folder,
# $SERVICES_STATE or by default one in a place only this user can write (never a fixed name in
# a shared temporary folder). These scripts run as root and remove, fill and read PID files from
# it, so an existing one must be a real folder of ours, never a symlink or someone else's.
if [ -n "${SERVICES_STATE:-}" ]; then
  # One spelling per folder: the cups-pdf configuration's name below is made from it, so "/x/" must be
  # "/x", and a relative name is the caller's.
  STATE=$SERVICES_STATE
  while [ "${STATE%/}" != "$STATE" ] && [ "$STATE" != / ]; do STATE=${STATE%/}; done
  case $STATE in /*) ;; *) STATE=$(pwd)/$STATE ;; esac
elif [ "$(id -u)" = 0 ]; then
  # Not under /root: cupsd's backends run as lp and must reach the spool inside.
  STATE=/run/cloudnorvale-services
else
  STATE=${XDG_RUNTIME_DIR:-${HOME:?}/.cache}/cloudnorvale-services
fi

# Fails with a message when STATE exists and is not a folder that belongs to us.
services_state_check() {
  if [ -L "$STATE" ]; then
    echo "services: refusing $STATE: it is a symbolic link" >&2
    return 1
  fi
  [ -e "$STATE" ] || return 0
  if [ ! -d "$STATE" ]; then
    echo "services: refusing $STATE: not a folder" >&2
    return 1
  fi
  if [ ! -O "$STATE" ]; then
    echo "services: refusing $STATE: owned by another user" >&2
    return 1
  fi
}

# The cups-pdf instance of these services (one per state folder) and its configuration file, which
# cups-pdf reads only from /etc/cups.
PDF_INSTANCE=cn$(printf '%s' "$STATE" | cksum | cut -d' ' -f1)
PDF_CONF=/etc/cups/cups-pdf-$PDF_INSTANCE.conf

# Starting and stopping one folder's services is serialised: the caller holds a lock on the folder
# (made 0700 when missing) on descriptor 9 until it exits. Every service started meanwhile must be
# started with "9<&-", or it would hold the lock for as long as it runs.
services_lock() {
  mkdir -p "$(dirname "$STATE")"
  mkdir -m 0700 "$STATE" 2>/dev/null || true
  services_state_check || return 1
  exec 9<"$STATE"
  if ! flock -w 600 9; then
    echo "services: another start or stop of the services in $STATE did not end within 600 s" >&2
    return 1
  fi
}

# The process lives (a child of the caller that ended but was not yet waited for does not).
services_alive() {
  kill -0 "$1" 2>/dev/null && ! grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# Stops what services-up.sh started in STATE, by PID, and removes its cups-pdf configuration and env file.
services_stop() {
  for s in ippeve cupsd sysbus; do
    f="$STATE/$s.pid"
    if [ -f "$f" ]; then
      pid=$(cat "$f")
      kill "$pid" 2>/dev/null || true
      i=0
      while services_alive "$pid" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$f"
    fi
  done
  rm -f "$PDF_CONF"
  # Without its env file the state no longer says the services are up (sanitize.sh starts its own then).
  rm -f "$STATE/env"
}
