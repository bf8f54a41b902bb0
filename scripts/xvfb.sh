# Sourced by the scripts that run programs on an X display of their own (bash).
#   start_xvfb [WIDTHxHEIGHTxDEPTH]   (default 640x480x24)
# starts an Xvfb, waits until it takes connections and exports DISPLAY;
# stop_xvfb ends it, and belongs in the caller's EXIT trap (after whatever
# runs on the display, which would complain to see it go first). Xvfb picks
# a free display number itself (-displayfd), so several scripts can run at
# once; it listens on no TCP port, and its root is black. It also ends when
# the script that started it ends in any way, killed or not: the kernel
# sends it SIGTERM then (setpriv --pdeathsig).
xvfb_pid=""

start_xvfb() {
  local screen=${1:-640x480x24} dir status=0
  dir=$(mktemp -d)
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 "$screen" -br -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
  xvfb_pid=$!
  # Xvfb writes the number once it takes connections.
  local deadline=$((SECONDS + 20))
  while [ ! -s "$dir/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "cannot start Xvfb:" >&2
      cat "$dir/log" >&2
      stop_xvfb
      status=1
      break
    fi
    sleep 0.05
  done
  [ "$status" -ne 0 ] || export DISPLAY=":$(head -n 1 "$dir/display")"
  rm -rf "$dir"
  return "$status"
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
