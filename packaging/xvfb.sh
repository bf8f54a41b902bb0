# Sourced by the scripts that run the game on a display of their own (bash).
# start_xvfb starts an Xvfb on a display number that is free and exports
# DISPLAY; stop_xvfb ends it. Xvfb picks the number itself (-displayfd), so
# several of these can run at once.
xvfb_pid=""
xvfb_dir=""

start_xvfb() {
  xvfb_dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
  xvfb_pid=$!
  local deadline=$((SECONDS + 20))
  while [ ! -s "$xvfb_dir/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "cannot start Xvfb:" >&2
      cat "$xvfb_dir/log" >&2
      return 1
    fi
    sleep 0.05
  done
  DISPLAY=":$(head -n 1 "$xvfb_dir/display")"
  export DISPLAY
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  if [ -n "$xvfb_dir" ]; then
    rm -rf "$xvfb_dir"
    xvfb_dir=""
  fi
}
