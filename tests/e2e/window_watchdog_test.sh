#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher shows its page in a stand-in browser: a first one that never
# shows the page is left running after 12 s and the next one is started with
# the same eight arguments; once that one's page has polled a single time
# and gone, the launcher ends itself 40 to 45 s later. On Linux the
# stand-ins are found on PATH; under Wine in the program folder of a prefix
# kept for this test alone (so nothing lands in the shared one). Without any
# browser the system's URL handler gets the page (Linux only: under Wine it
# would reach the host's real browser).
. "$(dirname "$0")/lib.sh"
if [ -n "${TELVO_RUNNER:-}" ]; then
  own_wine_prefix "${TELVO_WINDOW_WINEPREFIX:-${TMPDIR:-/tmp}/telvo-wine-window-$(id -u)}"
fi
e2e_setup

helper=${TELVO_FAKE_BROWSER:-}
[ -f "$helper" ] || fail "no stand-in browser at '$helper'"

# place <path> <mode>: a stand-in browser with its behaviour file.
place() {
  mkdir -p "$(dirname "$1")"
  rm -f "$1" "$1".*
  cp "$helper" "$1"
  echo "$2" >"$1.mode"
}

if [ -n "${TELVO_RUNNER:-}" ]; then
  pf="$WINEPREFIX/drive_c/Program Files"
  rm -rf "$pf/Microsoft/Edge" "$pf/Google/Chrome"
  first="$pf/Microsoft/Edge/Application/msedge.exe"
  first_shown='C:\Program Files\Microsoft\Edge\Application\msedge.exe'
  second="$pf/Google/Chrome/Application/chrome.exe"
  second_shown='C:\Program Files\Google\Chrome\Application\chrome.exe'
  sep='\'
  stop_stand_ins() { wineserver -k 2>/dev/null || true; rm -rf "$pf/Microsoft/Edge" "$pf/Google/Chrome"; }
else
  bin="$WORK/bin"
  first="$bin/chromium"
  first_shown=$first
  second="$bin/google-chrome"
  second_shown=$second
  sep=/
  stop_stand_ins() {
    local pid
    for f in "$first.started" "$second.started"; do
      [ -f "$f" ] || continue
      pid=$(cut -d' ' -f1 "$f")
      kill "$pid" 2>/dev/null || true
    done
  }
fi
trap 'stop_stand_ins; e2e_cleanup' EXIT
place "$first" silent
place "$second" "poll 1"

# wait_for <fixed text> <seconds>: until the launcher log holds the text.
wait_for() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    grep -qF -- "$1" "$DATA/launcher.log" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$DATA/launcher.log" >&2 || true
  fail "not logged within $2 s: $1"
}
count_of() { grep -cF -- "$1" "$DATA/launcher.log" || true; }

if [ -n "${TELVO_RUNNER:-}" ]; then
  start_launcher
else
  PATH="$bin" start_launcher
fi
wait_listening

wait_for "окно: $first_shown не открыл интерфейс, пробую следующий" 30
wait_for "окно: $second_shown" 30
[ "$(count_of "окно: $second_shown")" = 1 ] || fail "second browser logged more than once"
[ "$(count_of "не открыл интерфейс")" = 1 ] || fail "another browser was passed over"
[ "$(count_of "не запустился")" = 0 ] || fail "a browser failed to start"
[ "$(count_of "браузеров на Chromium нет")" = 0 ] || fail "fell back to the default browser"

# The silent browser was left running.
if [ -n "${TELVO_RUNNER:-}" ]; then
  pgrep -f 'Edge.Application.msedge\.exe' >/dev/null || fail "the first browser was stopped"
else
  kill -0 "$(cut -d' ' -f1 "$first.started")" 2>/dev/null || fail "the first browser was stopped"
fi

# Both got exactly the eight arguments, in order, once each.
data=$(head -1 "$DATA/launcher.log" | sed -n 's/.* TELVO launcher [^,]*, data \(.*\), manifest .*/\1/p')
[ -n "$data" ] || fail "no data directory in the first log line"
for f in "$first" "$second"; do
  python3 - "$f.args" "$BASE/" "$data${sep}ui-profile" <<'PY' || fail "arguments of $f"
import json, sys
want = ["--app=" + sys.argv[2], "--window-size=1180,760", "--user-data-dir=" + sys.argv[3],
        "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
        "--disable-features=Translate"]
got = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
# The page's address carries the launch key in its fragment, the same for both.
import re
m = re.fullmatch(re.escape(want[0]) + "#key=([0-9a-f]{32})", got[0][0]) if len(got) == 1 and got[0] else None
if m:
    want[0] += "#key=" + m.group(1)
if got != [want]:
    sys.exit(f"got {got}, want {[want]}")
PY
done

started1=$(cut -d' ' -f2 "$first.started")
started2=$(cut -d' ' -f2 "$second.started")
# Each stand-in notes its start once it runs, which under Wine can be a good
# part of a second after the launcher started it; the 12 s themselves are
# checked to the millisecond by the unit tests on a fake clock.
[ $((started2 - started1)) -ge 11000 ] || fail "next browser started $((started2 - started1)) ms after the first"

# The page polled once and went away: the launcher ends on its own.
rc=0
wait "$LAUNCHER_PID" || rc=$?
ended=$(date +%s%3N)
LAUNCHER_PID=""
[ "$rc" = 0 ] || fail "exit code $rc"
read -r status polled <"$second.polls"
[ "$status" = 200 ] || fail "the page's poll got $status"
[ "$(wc -l <"$second.polls")" = 1 ] || fail "the page polled more than once"
gap=$((ended - polled))
# The watchdog looks every 5 s and allows 40 s of silence; the slack covers
# the process's own ending.
[ "$gap" -ge 39900 ] && [ "$gap" -le 46500 ] || fail "ended ${gap} ms after the page's poll"
tail -1 "$DATA/launcher.log" | grep -Eq ' UI closed, exit$' || fail "last log line: $(tail -1 "$DATA/launcher.log")"
echo "ok: next browser after $((started2 - started1)) ms, ended ${gap} ms after the last poll"

if [ -z "${TELVO_RUNNER:-}" ]; then
  # No browser at all: the URL handler gets the page address.
  bin2="$WORK/bin2"
  mkdir -p "$bin2"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/xdg-open.args"\n' "$WORK" >"$bin2/xdg-open"
  chmod +x "$bin2/xdg-open"
  rm -f "$DATA/launcher.log"  # so the wait below reads this run's address
  PATH="$bin2" start_launcher
  wait_listening
  wait_for "окно: браузеров на Chromium нет — открываю в браузере по умолчанию" 10
  for _ in $(seq 1 100); do
    [ -s "$WORK/xdg-open.args" ] && break
    sleep 0.1
  done
  got=$(cat "$WORK/xdg-open.args" 2>/dev/null)
  case "$got" in "$BASE/#key="[0-9a-f]*) ;; *) fail "URL handler got: $got" ;; esac
  [ "${#got}" = $((${#BASE} + 6 + 32)) ] || fail "URL handler got: $got"
  [ "$(status_of -H "X-Telvo-Key: ${got#*#key=}" "$BASE/api/quit")" = 200 ] || fail "quit refused"
  wait "$LAUNCHER_PID" || fail "exit code after quit"
  LAUNCHER_PID=""
  echo "ok: default browser asked for $BASE/"
fi
