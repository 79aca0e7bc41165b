#!/bin/sh
# Runs CMD... inside a private desktop session: a session bus, an unlocked gnome-keyring in a
# fresh home (a keyring left with another password would stay locked) and an Xvfb display.
# All three end with CMD.
set -eu
KHOME=$(mktemp -d /tmp/cn-session-home.XXXXXX)
export HOME="$KHOME" XDG_DATA_HOME="$KHOME/.local/share" XDG_CONFIG_HOME="$KHOME/.config" XDG_CACHE_HOME="$KHOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
status=0
dbus-run-session -- sh -c '
  printf %s session-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The unlocked keyring serves secrets once it owns their bus name; a client that asks sooner has
  # the bus start another keyring, a locked one (up to 200 tries, 50 ms apart).
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "with-session: the keyring did not take its bus name" >&2; exit 1; fi
    sleep 0.05
  done
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"' sh "$@" || status=$?
rm -rf "$KHOME"
exit $status
