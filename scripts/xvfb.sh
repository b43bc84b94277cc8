# Sourced: starts Xvfb on a free display number with openbox, exports DISPLAY,
# and stops both when the shell exits.
xvfb_start() {
  local size=${1:-1280x800}
  local fdfile
  fdfile=$(mktemp)
  Xvfb -screen 0 "${size}x24" -nolisten tcp -noreset -displayfd 3 3>"$fdfile" >/dev/null 2>&1 &
  OV_XVFB_PID=$!
  for _ in $(seq 100); do
    [[ -s $fdfile ]] && break
    sleep 0.05
  done
  export DISPLAY=":$(tr -d '\n' <"$fdfile")"
  rm -f "$fdfile"
  export NO_AT_BRIDGE=1
  openbox >/dev/null 2>&1 &
  OV_WM_PID=$!
  # openbox has the screen once it owns the window-manager selection.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  trap xvfb_stop EXIT
}

xvfb_stop() {
  [[ -n ${OV_WM_PID:-} ]] && kill "$OV_WM_PID" 2>/dev/null
  [[ -n ${OV_XVFB_PID:-} ]] && kill "$OV_XVFB_PID" 2>/dev/null
  OV_WM_PID= OV_XVFB_PID=
}
