#!/bin/sh
# Starts the services the tests need, each tracked by its PID under $SERVICES_STATE:
#   a private cupsd (own configuration folder, port and socket on loopback), a private D-Bus
#   (ippeveprinter needs one as its system bus), an ippeveprinter virtual printer that keeps every job,
#   and the queues "Sim" (IPP Everywhere on the virtual printer) and "PDF" (cups-pdf, default).
# Writes $SERVICES_STATE/env with the variables that point clients at them (CUPS_SERVER ...), and where
# the printed results land: SERVICES_IPPEVE_OUT (the virtual printer's jobs), SERVICES_PDF_OUT (the PDF
# queue's PDFs).
# The folder ($SERVICES_STATE, default in services-state.sh) is made afresh, 0700 (0710 for
# the lp group when run by root). With SERVICES_KEEP=1 (scripts/run.sh --print) services of the folder
# that are up are left as they are, and services started anew keep what the folder holds: the PDFs, the
# virtual printer's jobs and cupsd's job history, so that job numbers go on and no earlier PDF is replaced.
set -eu
CUPS_PORT=${SERVICES_CUPS_PORT:-18631}
IPPEVE_PORT=${SERVICES_IPPEVE_PORT:-18632}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/services-state.sh"
services_state_check

# What needs root, checked before anything starts. The PDF queue's backend (cups-pdf) runs only under a cupsd
# of root's and reads its configuration only from /etc/cups; cupsd is in root's PATH only.
if [ "$(id -u)" != 0 ]; then
  echo "services-up: needs root (run it as root or with sudo): the PDF queue's cups-pdf runs only under root's cupsd and reads its configuration from /etc/cups" >&2
  exit 1
fi
PATH=$PATH:/usr/sbin:/sbin
missing=""
for p in cupsd dbus-daemon ippeveprinter ipptool lpadmin lpstat flock; do
  command -v "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "services-up: not installed:$missing (sh scripts/install-deps.sh installs them)" >&2
  exit 1
fi
services_lock

# Up: the env file written last below, and the process of each PID file alive and still that program (not
# a later one given its number). A busy cupsd is not asked: taking it for down would restart it under its jobs.
services_running() {
  [ -f "$STATE/env" ] || return 1
  for s in cupsd:cupsd sysbus:dbus-daemon ippeve:ippeveprinter; do
    pid=$(cat "$STATE/${s%%:*}.pid" 2>/dev/null) || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${s#*:}" ] || return 1
  done
}
if [ "${SERVICES_KEEP:-0}" = 1 ] && services_running; then
  echo "services-up: already up in $STATE"
  exit 0
fi
services_stop
# A start that fails stops what it started.
started=""
trap '[ -n "$started" ] || services_stop' EXIT
trap 'exit 1' INT TERM HUP
if [ "${SERVICES_KEEP:-0}" = 1 ]; then
  # Sockets of services that are gone would be taken for new ones' (services_state_check made sure the
  # folder is ours).
  rm -f "$STATE/sysbus.sock" "$STATE/cups/run/cups.sock"
else
  # Made afresh; the folder itself stays, as the lock is on it.
  find "$STATE" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
fi
chmod 0700 "$STATE"
# A cupsd run by root starts its backends as lp: that group alone may pass through to the spool.
chgrp lp "$STATE"
chmod 0710 "$STATE"
C="$STATE/cups"
mkdir -p "$C/conf/ppd" "$C/conf/ssl" "$C/cache" "$C/state" "$C/spool/tmp" "$C/log" "$C/run" \
  "$STATE/ippeve-spool" "$STATE/ippeve-out"
chmod 0755 "$C" "$C/run"
chmod 1777 "$C/spool/tmp"

# Waits until the command succeeds while the service of the PID lives: at once when it ended, else for as
# long as a loaded machine may take to start it (at most 180 s).
wait_up() { # service-name pid output-file command...
  what=$1 pid=$2 out=$3
  shift 3
  end=$(($(date +%s) + 180))
  while :; do
    if ! services_alive "$pid"; then
      echo "services-up: $what ended without coming up: $(tail -n 3 "$out" | tr '\n' ' ')(its output: $out)" >&2
      return 1
    fi
    ! "$@" >/dev/null 2>&1 || return 0
    if [ "$(date +%s)" -ge "$end" ]; then
      echo "services-up: $what did not come up within 180 s (its output: $out)" >&2
      return 1
    fi
    sleep 0.1
  done
}

cat >"$C/conf/cupsd.conf" <<EOC
Listen 127.0.0.1:$CUPS_PORT
Listen $C/run/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultEncryption Never
DefaultAuthType None
WebInterface No
LogLevel info
MaxLogSize 0
JobRetryInterval 5
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow localhost
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOC
cat >"$C/conf/cups-files.conf" <<EOC
ServerRoot $C/conf
ServerKeychain $C/conf/ssl
CacheDir $C/cache
StateDir $C/state
RequestRoot $C/spool
TempDir $C/spool/tmp
AccessLog $C/log/access_log
ErrorLog $C/log/error_log
PageLog $C/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
FileDevice Yes
Sandboxing Relaxed
SystemGroup root
EOC

# 1. private cupsd
cupsd -f -c "$C/conf/cupsd.conf" -s "$C/conf/cups-files.conf" >"$STATE/cupsd.out" 2>&1 9<&- &
echo $! >"$STATE/cupsd.pid"
CUPSD="cupsd (the print server on 127.0.0.1:$CUPS_PORT)"
export CUPS_SERVER="$C/run/cups.sock"
wait_up "$CUPSD" "$(cat "$STATE/cupsd.pid")" "$C/log/error_log" sh -c "lpstat -r | grep -q 'is running'"

# 2. a bus of our own that ippeveprinter takes for the system bus: it will not start without one
#    (DNS-SD, even unregistered) and exits when that bus goes away, so it must be no one else's
dbus-daemon --session --nofork --nopidfile --address="unix:path=$STATE/sysbus.sock" >"$STATE/sysbus.out" 2>&1 9<&- &
echo $! >"$STATE/sysbus.pid"
wait_up "dbus-daemon (the virtual printer's bus)" "$(cat "$STATE/sysbus.pid")" "$STATE/sysbus.out" test -S "$STATE/sysbus.sock"

# 3. virtual IPP Everywhere printer on loopback; its print command keeps each document and, like a real
#    printer, reports the impressions of a PWG raster document (one per page header). The printer numbers
#    its jobs from 1 again when it restarts: a copy of the same name from before (SERVICES_KEEP=1) is kept
#    as NAME.~N~. Each copy's CUPS job is the one job cupsd is printing on the queues of this printer (a
#    queue prints one job at a time, and its backend waits until the printer has done it); it is recorded
#    as "JOB NAME" in ippeve-out/.cups-jobs, so that a client finds its own job's copy by the job's number.
{
  printf "#!/bin/sh\nOUT='%s'\nURI='%s'\nexport CUPS_SERVER='%s'\n" "$STATE/ippeve-out" \
    "ipp://localhost:$IPPEVE_PORT/ipp/print" "$C/run/cups.sock"
  cat <<'EOC'
cp --backup=numbered "$1" "$OUT/"
jobs=$(LC_ALL=C lpstat -v 2>/dev/null | sed -n "s|^device for \([^:]*\): $URI\$|\1|p" | while read -r q; do
  LC_ALL=C lpstat -p "$q" 2>/dev/null | sed -n "s/^printer $q now printing $q-\([0-9]*\)\..*/\1/p"
done)
[ "$(printf '%s\n' "$jobs" | grep -c .)" != 1 ] || echo "$jobs ${1##*/}" >>"$OUT/.cups-jobs"
case "$1" in
  *.pwg) echo "ATTR: job-impressions-completed=$(grep -ao PwgRaster "$1" | wc -l)" >&2 ;;
esac
exit 0
EOC
} >"$STATE/ippeve-cmd.sh"
chmod +x "$STATE/ippeve-cmd.sh"
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$STATE/sysbus.sock" \
  ippeveprinter -r off -n localhost -p "$IPPEVE_PORT" -d "$STATE/ippeve-spool" -k -2 -s 10,10 \
  -f application/pdf,image/pwg-raster,image/jpeg -c "$STATE/ippeve-cmd.sh" Sim >"$STATE/ippeve.out" 2>&1 9<&- &
echo $! >"$STATE/ippeve.pid"
wait_up "ippeveprinter (the virtual printer on port $IPPEVE_PORT)" "$(cat "$STATE/ippeve.pid")" "$STATE/ippeve.out" \
  ipptool -T 5 -q "ipp://localhost:$IPPEVE_PORT/ipp/print" get-printer-attributes.test

# 4. queues
lpadmin -p Sim -E -v "ipp://localhost:$IPPEVE_PORT/ipp/print" -m everywhere
# cups-pdf reads a configuration of its own for the instance its device URI names (cups-pdf:/NAME reads
# /etc/cups/cups-pdf-NAME.conf): these services' PDFs go to a folder of theirs, not to the job owner's
# ~/PDF that every other cupsd of the machine writes to (two of them would make the same "...-job_N.pdf").
cat >"$PDF_CONF" <<EOC
Out $STATE/pdf-out
Grp lpadmin
EOC
lpadmin -p PDF -E -v "cups-pdf:/$PDF_INSTANCE" -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
lpadmin -d PDF
wait_up "$CUPSD, its queue Sim" "$(cat "$STATE/cupsd.pid")" "$C/log/error_log" sh -c "lpstat -p Sim | grep -q enabled"
# the queue takes plain text only once cupsd has its filters for the generated driver
wait_up "$CUPSD, the driver of its queue Sim" "$(cat "$STATE/cupsd.pid")" "$C/log/error_log" sh -c "ipptool -T 5 -tv 'ipp://127.0.0.1:$CUPS_PORT/printers/Sim' get-printer-attributes.test | grep -q 'document-format-supported.*text/plain'"

cat >"$STATE/env" <<EOC
export CUPS_SERVER='$C/run/cups.sock'
export SERVICES_STATE='$STATE'
export SERVICES_CUPS_PORT='$CUPS_PORT'
export SERVICES_IPPEVE_PORT='$IPPEVE_PORT'
export SERVICES_IPPEVE_URI='ipp://localhost:$IPPEVE_PORT/ipp/print'
export SERVICES_IPPEVE_OUT='$STATE/ippeve-out'
export SERVICES_PDF_OUT='$STATE/pdf-out'
EOC
started=1
echo "services-up: cupsd on 127.0.0.1:$CUPS_PORT and $C/run/cups.sock, queues: $(lpstat -e | tr '\n' ' ')"
