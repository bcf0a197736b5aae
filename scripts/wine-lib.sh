# SPDX-License-Identifier: MIT
# Shared by the scripts that run VIDID under Wine (source it): a fresh
# console-only prefix, simulated controllers on ptys mapped to COM ports, and
# the clean-up that stops the wineserver before the simulators. The caller
# sets sim (the vidid-sim program) and defines fail.

# Fails unless the simulator and Wine's programs are there.
wine_need_tools() {
  [ -x "$sim" ] || fail "$sim is missing (build vidid-sim in $linux first)"
  for tool in wine wineserver wineboot timeout; do
    command -v "$tool" >/dev/null || fail "$tool not found (bash scripts/deps.sh installs Wine)"
  done
}

# Exports the Wine environment for the prefix $1, empties it and the folder $2
# (work, where the logs go), stops everything at exit and boots the prefix:
# no display, no Mono or Gecko installers.
wine_fresh_prefix() {
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all DISPLAY=
  export WINEDLLOVERRIDES='mscoree,mshtml='
  work=$2
  rm -rf "$WINEPREFIX" "$work"
  mkdir -p "$work"
  pids=()
  trap wine_cleanup EXIT
  trap 'exit 130' INT TERM
  timeout 180 wineboot -i >"$work/wineboot.log" 2>&1 ||
    fail "wineboot -i failed (see $work/wineboot.log)"
}

wine_cleanup() {
  # The wineserver holds the ptys as its terminal: it goes before the simulators.
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

map() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >>"$work/reg.log" 2>&1 ||
    fail "cannot map $1 to $2 (see $work/reg.log)"
}

# Starts a simulator on $work/memory.txt, its line logged to $work/PORT.line,
# and maps the COM port to its pty. Ports from COM10 up would need the \\.\
# prefix on Windows.
serve() {
  local port=$1; shift
  "$sim" --no-stdin --memory "$work/memory.txt" --log "$work/$port.line" "$@" \
    >"$work/$port.out" 2>"$work/$port.err" &
  pids+=($!)
  local pty=
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/$port.out" 2>/dev/null || true)
    [ -n "$pty" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "vidid-sim for $port exited: $(cat "$work/$port.err")"
    sleep 0.1
  done
  [ -n "$pty" ] || fail "vidid-sim for $port printed no pty within 10 s"
  map "$port" "$pty"
}
