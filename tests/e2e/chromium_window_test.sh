#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher shows its page in Debian's Chromium, the only browser on PATH,
# in app mode in a window on a virtual screen (Xvfb). The page's polling keeps
# the launcher alive past 60 s; once the browser is closed, the launcher logs
# "UI closed, exit" and ends 40 to 45 s later. Linux only: Chromium is a
# Linux program here, and under Wine there is none.
if [ -n "${TELVO_RUNNER:-}" ]; then
  echo "skipped: the real browser runs beside the Linux build only"
  exit 0
fi
. "$(dirname "$0")/lib.sh"
for tool in /usr/bin/chromium Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps installs it)"
done
e2e_setup

# Chromium itself, through a wrapper that notes its process id and adds what
# this machine needs (no sandbox for root, no GPU, no calls home). The
# launcher's own eight arguments follow unchanged.
bin=$WORK/bin
mkdir -p "$bin"
cat >"$bin/chromium" <<EOF
#!/bin/sh
echo \$\$ >"$WORK/chromium.pid"
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
exec /usr/bin/chromium --no-sandbox --disable-gpu --disable-background-networking --disable-component-update "\$@"
EOF
chmod +x "$bin/chromium"

xvfb_pid=""
browser_pid=""
stop_all() {
  [ -n "$browser_pid" ] && kill "$browser_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  e2e_cleanup
}
trap stop_all EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$WORK/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display"
export DISPLAY=":$(head -1 "$WORK/display")"

"$TELVO_PATCH" "$LAUNCHER" "http://127.0.0.1:9/pack/manifest.json" >/dev/null || fail "patching the slot failed"
started=$(date +%s%3N)
PATH="$bin" start_launcher
wait_listening

# wait_for <fixed text> <seconds>: until the launcher log holds the text.
wait_for() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    grep -qF -- "$1" "$DATA/launcher.log" 2>/dev/null && return 0
    kill -0 "$LAUNCHER_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$DATA/launcher.log" >&2 || true
  fail "not logged within $2 s: $1"
}

# The page made contact from the browser the launcher started, in app mode.
wait_for "окно: $bin/chromium" 30
browser_pid=$(cat "$WORK/chromium.pid")
tr '\0' '\n' <"/proc/$browser_pid/cmdline" | grep -qxE -- "--app=$BASE/#key=[0-9a-f]{32}" \
  || fail "the browser was not started in app mode on $BASE/ with a key"
grep -qF "не открыл интерфейс" "$DATA/launcher.log" && fail "the launcher gave up on Chromium"

# Polling keeps it alive well past the 40 s it allows a silent page.
while [ $(($(date +%s%3N) - started)) -lt 65000 ]; do
  kill -0 "$LAUNCHER_PID" 2>/dev/null || { cat "$DATA/launcher.log" >&2; fail "launcher ended while the page was open"; }
  kill -0 "$browser_pid" 2>/dev/null || fail "the browser ended by itself"
  sleep 1
done

# The player closes the window.
kill "$browser_pid"
for _ in $(seq 1 100); do
  kill -0 "$browser_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$browser_pid" 2>/dev/null && fail "the browser did not close"
closed=$(date +%s%3N)
browser_pid=""

for _ in $(seq 1 600); do
  kill -0 "$LAUNCHER_PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$LAUNCHER_PID" 2>/dev/null && fail "launcher still running 60 s after the browser closed"
ended=$(date +%s%3N)
rc=0
wait "$LAUNCHER_PID" || rc=$?
LAUNCHER_PID=""
[ "$rc" = 0 ] || fail "exit code $rc"
gap=$((ended - closed))
# The last poll came at most 600 ms before the close; the watchdog looks
# every 5 s and allows 40 s of silence.
[ "$gap" -ge 39000 ] && [ "$gap" -le 46500 ] || fail "ended ${gap} ms after the browser closed"
tail -1 "$DATA/launcher.log" | grep -Eq ' UI closed, exit$' || fail "last log line: $(tail -1 "$DATA/launcher.log")"
echo "ok: alive for $(((closed - started) / 1000)) s with the page open, ended ${gap} ms after the browser closed"
