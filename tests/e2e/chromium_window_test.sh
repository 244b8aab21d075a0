#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher shows its page in Debian's Chromium, the only browser on PATH,
# in app mode in a window on a virtual screen (Xvfb) with a window manager
# (openbox). The player minimises the window: Chromium hides the page and,
# once it has been hidden for a while, throttles its timers; the page's
# polling must still keep the launcher alive, and the page polls as before
# once the window is restored. Once the browser is closed, the launcher logs
# "UI closed, exit" and ends 40 to 45 s later. Linux only: Chromium is a
# Linux program here, and under Wine there is none.
#
# Chromium throttles timers hard only after a page has been hidden for five
# minutes; the wrapper shortens that grace to 10 s. Even so the first long
# gap came about 60 s after minimising here (Chromium 156), so the window
# stays minimised for 90 s; TELVO_MINIMISED_SECONDS sets another length (the
# README's long run keeps it there for more than three minutes). The gaps
# between the polls the launcher read while minimised are printed.
if [ -n "${TELVO_RUNNER:-}" ]; then
  echo "skipped: the real browser runs beside the Linux build only"
  exit 0
fi
. "$(dirname "$0")/lib.sh"
minimised_for=${TELVO_MINIMISED_SECONDS:-90}
for tool in /usr/bin/chromium Xvfb openbox xdotool strace python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps installs it)"
done
e2e_setup

# Chromium itself, through a wrapper that notes its process id and adds what
# this machine needs (no sandbox for root, no GPU, no calls home) and the
# short grace before hidden pages are throttled. The launcher's own eight
# arguments follow unchanged.
bin=$WORK/bin
mkdir -p "$bin"
cat >"$bin/chromium" <<EOF
#!/bin/sh
echo \$\$ >"$WORK/chromium.pid"
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
exec /usr/bin/chromium --no-sandbox --disable-gpu --disable-background-networking --disable-component-update --enable-features=IntensiveWakeUpThrottling:grace_period_seconds/10 "\$@"
EOF
chmod +x "$bin/chromium"

xvfb_pid=""
wm_pid=""
tracer_pid=""
browser_pid=""
stop_all() {
  if [ -n "$browser_pid" ] && kill "$browser_pid" 2>/dev/null; then
    # Its profile is removed with the rest once it has ended.
    for _ in $(seq 1 50); do
      kill -0 "$browser_pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [ -n "$tracer_pid" ] && kill "$tracer_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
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
# Without a window manager nothing can minimise a window.
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
wm_pid=$!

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
grep -qxE -- "--app=$BASE/#key=[0-9a-f]{32}" <<<"$(tr '\0' '\n' <"/proc/$browser_pid/cmdline")" \
  || fail "the browser was not started in app mode on $BASE/ with a key"
grep -qF "не открыл интерфейс" "$DATA/launcher.log" && fail "the launcher gave up on Chromium"

# Every request the launcher reads, with the time it read it.
strace -f -tt -qq -e trace=read,recvfrom,recvmsg -e signal=none -s 16 -o "$WORK/reads" -p "$LAUNCHER_PID" 2>"$WORK/strace.err" &
tracer_pid=$!
# poll_gaps <from ms> <to ms>: the gaps in ms between the state polls the
# launcher read from the first time on, up to the first poll after the
# second or else the second itself (so a silence that lasts until then
# counts too); a summary line, then the biggest gap alone, then the lower
# quartile.
poll_gaps() {
  python3 - "$WORK/reads" "$1" "$2" <<'PY'
import datetime, sys
day = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
at = []
for line in open(sys.argv[1], errors="replace"):
    if '"GET /api/state' not in line:
        continue
    h, m, s = line.split()[1].split(":")
    ms = (day.timestamp() + int(h) * 3600 + int(m) * 60 + float(s)) * 1000
    if int(sys.argv[2]) <= ms:
        at.append(ms)
        if ms > int(sys.argv[3]):
            break
else:
    at.append(int(sys.argv[3]))  # still silent at the end
pairs = list(zip(at, at[1:]))
gaps = sorted(round(b - a) for a, b in pairs)
long = [f"{round(b - a)} ms at {round((a - int(sys.argv[2])) / 1000)} s" for a, b in pairs if b - a > 3000]
print(len(pairs), "gaps:", gaps[:3], "...", gaps[-5:] if gaps else "-", "; over 3 s:", ", ".join(long) or "none")
print(gaps[-1] if gaps else 999999)
print(gaps[len(gaps) // 4] if gaps else 999999)
PY
}
hidden=""
alive() {
  if ! kill -0 "$LAUNCHER_PID" 2>/dev/null; then
    cat "$DATA/launcher.log" >&2
    [ -n "$hidden" ] && echo "since minimising: $(poll_gaps "$hidden" "$(date +%s%3N)" | head -1)" >&2
    fail "launcher ended while the window was open ($1)"
  fi
  kill -0 "$browser_pid" 2>/dev/null || fail "the browser ended by itself ($1)"
}
for _ in $(seq 1 50); do
  grep -q 'GET /api/state' "$WORK/reads" 2>/dev/null && break
  sleep 0.1
done
grep -q 'GET /api/state' "$WORK/reads" || { cat "$WORK/strace.err" >&2; fail "could not watch the launcher's reads"; }

window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --pid "$browser_pid" 2>/dev/null | tail -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no visible window of the browser"
sleep 3
alive "before minimising"

# The player minimises the window and comes back later.
xdotool windowminimize --sync "$window" || fail "could not minimise the window"
hidden=$(date +%s%3N)
while [ $(($(date +%s%3N) - hidden)) -lt $((minimised_for * 1000)) ]; do
  alive "minimised for $((($(date +%s%3N) - hidden) / 1000)) s"
  sleep 1
done
xdotool windowactivate --sync "$window" || xdotool windowmap --sync "$window" || fail "could not restore the window"
# Openbox maps the window again once it is restored.
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --pid "$browser_pid" 2>/dev/null | grep -qx "$window" && break
  sleep 0.1
done
xdotool search --onlyvisible --pid "$browser_pid" 2>/dev/null | grep -qx "$window" || fail "the window was not shown again"
restored=$(date +%s%3N)
sleep 10
alive "restored"
now=$(date +%s%3N)
poll_gaps "$hidden" "$restored" >"$WORK/gaps.minimised"
# The first two seconds shown are Chromium's to wake the page.
poll_gaps $((restored + 2000)) "$now" >"$WORK/gaps.restored"
echo "minimised ${minimised_for} s: $(head -1 "$WORK/gaps.minimised")"
echo "restored: $(head -1 "$WORK/gaps.restored")"
# A hidden page may poll once a second; the watchdog allows 40 s, and a
# page whose timers are throttled falls silent for most of a minute.
[ "$(sed -n 2p "$WORK/gaps.minimised")" -le 10000 ] || fail "the minimised page fell silent for $(sed -n 2p "$WORK/gaps.minimised") ms"
# Shown again, it polls every 600 ms as before. A page whose timers are
# still held to whole seconds has no gap under a second, while on a busy
# machine (the page suite and three other tests run beside this one on two
# cores) a shown page's gaps stretch from 600 ms towards a second: so at
# least a quarter of them must be short. A stall of two seconds is a fault
# whatever the load.
[ "$(sed -n 3p "$WORK/gaps.restored")" -le 800 ] || fail "three quarters of the restored page's poll gaps last $(sed -n 3p "$WORK/gaps.restored") ms or more"
[ "$(sed -n 2p "$WORK/gaps.restored")" -le 2000 ] || fail "the restored page fell silent for $(sed -n 2p "$WORK/gaps.restored") ms"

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
echo "ok: minimised for ${minimised_for} s, alive for $(((closed - started) / 1000)) s with the page open, ended ${gap} ms after the browser closed"
