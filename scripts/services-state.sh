# Sourced by services-up.sh, services-down.sh and test.sh: STATE is the services' folder,
# $SERVICES_STATE or by default one in a place only this user can write (never a fixed name in
# a shared temporary folder). These scripts run as root and remove, fill and read PID files from
# it, so an existing one must be a real folder of ours, never a symlink or someone else's.
if [ -n "${SERVICES_STATE:-}" ]; then
  STATE=$SERVICES_STATE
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
