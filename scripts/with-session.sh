#!/bin/sh
# Runs CMD... inside a private desktop session: a session bus, an unlocked gnome-keyring in a
# fresh home (a keyring left with another password would stay locked) and an Xvfb display.
# All three end with CMD. With WITH_SESSION_DISPLAY=keep, CMD gets the display it was given
# (DISPLAY, WAYLAND_DISPLAY) instead of an Xvfb one.
set -eu
# The X authority of the real home, which the fresh home below does not hold.
if [ "${WITH_SESSION_DISPLAY:-}" = keep ] && [ -n "${DISPLAY:-}" ]; then
  export XAUTHORITY="${XAUTHORITY:-${HOME:-/nonexistent}/.Xauthority}"
fi
KHOME=$(mktemp -d /tmp/cn-session-home.XXXXXX)
# The keyring's sockets and control data live outside the home and its XDG folders, which tests
# point elsewhere, fill and clean: nothing a test removes there can take the keyring's away.
KCONTROL=$(mktemp -d /tmp/cn-session-keyring.XXXXXX)
export HOME="$KHOME" XDG_DATA_HOME="$KHOME/.local/share" XDG_CONFIG_HOME="$KHOME/.config" XDG_CACHE_HOME="$KHOME/.cache"
export CN_SESSION_KEYRING_CONTROL="$KCONTROL"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The session runs in a process group of its own, so that a run ended from outside (a signal to this script
# or to its process group) ends the whole session, and its folders go with it.
. "$(cd "$(dirname "$0")" && pwd)/forward-signals.sh"
run_forwarding group setsid dbus-run-session -- sh -c '
  printf %s session-password |
    gnome-keyring-daemon --unlock --components=secrets --control-directory="$CN_SESSION_KEYRING_CONTROL" >/dev/null
  unset CN_SESSION_KEYRING_CONTROL
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
  }
  # The unlocked keyring serves secrets once it owns their bus name; a client that asks sooner has
  # the bus start another keyring, a locked one (up to 200 tries, 50 ms apart).
  i=0
  until owned; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "with-session: the keyring did not take its bus name" >&2; exit 1; fi
    sleep 0.05
  done
  # Should the keyring leave the bus while CMD runs, say when and what had started last; the
  # watch ends with the bus.
  (
    while dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; do
      if ! owned && dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId \
          >/dev/null 2>&1; then
        echo "with-session: $(date +%T) the keyring left the session bus; the processes started last:" >&2
        ps -e -o pid,ppid,etime,args --sort=start_time | tail -n 40 >&2 || true
        break
      fi
      sleep 1
    done
  ) </dev/null >/dev/null &
  # What the bus starts later (the accessibility bus and its registry) gets the display too, as in a
  # desktop session: without it the registry cannot open the display and at times fails its clients.
  if [ "${WITH_SESSION_DISPLAY:-}" = keep ]; then
    dbus-update-activation-environment ${DISPLAY:+DISPLAY XAUTHORITY} ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY} || true
    exec "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    sh -c "dbus-update-activation-environment DISPLAY XAUTHORITY && exec \"\$@\"" sh "$@"' sh "$@"
# What the session started and left behind when it was ended (a keyring, an X server).
[ -z "$SIGNALLED" ] || kill -TERM "-$CHILD" 2>/dev/null || true
rm -rf "$KHOME" "$KCONTROL"
[ -z "$SIGNALLED" ] || exit 143
exit $CHILD_STATUS
