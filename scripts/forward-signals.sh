# Sourced by with-session.sh and run-local.sh. run_forwarding pid|group CMD... runs CMD in the background,
# with this shell's standard input, until it ends; a signal to this shell (INT, TERM, HUP) is passed on to it
# as TERM, to its process group with "group" (CMD started with setsid). Afterwards CHILD is its PID,
# CHILD_STATUS its exit status and SIGNALLED 1 when a signal came.
run_forwarding() {
  to=$1
  shift
  exec 3<&0
  # A command run in the background would ignore SIGINT and SIGQUIT, and so would all it starts.
  env --default-signal=INT,QUIT "$@" <&3 3<&- &
  CHILD=$!
  exec 3<&-
  SIGNALLED=""
  target=$CHILD
  [ "$to" != group ] || target=-$CHILD
  trap 'SIGNALLED=1; kill -TERM "$target" 2>/dev/null || true' INT TERM HUP
  CHILD_STATUS=0
  wait "$CHILD" || CHILD_STATUS=$?
  # A wait that a signal cut short: the command is still ending.
  while kill -0 "$CHILD" 2>/dev/null; do
    CHILD_STATUS=0
    wait "$CHILD" || CHILD_STATUS=$?
  done
}
