# SPDX-License-Identifier: MIT
# Shared helpers for the end-to-end scripts. The launcher under test is
# $TELVO_LAUNCHER, started through $TELVO_RUNNER (cmake/wine-run for the
# Windows build, empty for the native one).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

e2e_setup() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/telvo-e2e.XXXXXX")
  trap 'e2e_cleanup' EXIT
  if [ -n "${TELVO_RUNNER:-}" ]; then
    export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/telvo-wine-$(id -u)}
    # Creates the prefix on first use.
    "$TELVO_RUNNER" cmd /c exit >/dev/null 2>&1 || true
    local user_dir
    user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -1)
    [ -n "$user_dir" ] || fail "no roaming folder in $WINEPREFIX"
    DATA="$user_dir/.telvo"
  else
    export APPDATA="$WORK/roaming"
    mkdir -p "$APPDATA"
    DATA="$APPDATA/.telvo"
  fi
  rm -rf "$DATA"
  # A copy of the launcher, so that patching its slot leaves the build alone.
  LAUNCHER="$WORK/$(basename "$TELVO_LAUNCHER")"
  cp "$TELVO_LAUNCHER" "$LAUNCHER"
  LAUNCHER_PID=""
}

e2e_cleanup() {
  [ -n "${WORLD_PID:-}" ] && kill "$WORLD_PID" 2>/dev/null || true
  if [ -n "${LAUNCHER_PID:-}" ] && kill -0 "$LAUNCHER_PID" 2>/dev/null; then
    kill "$LAUNCHER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}

# Starts the launcher in the background with the given arguments.
start_launcher() {
  ( cd "$WORK" && exec ${TELVO_RUNNER:-} "$LAUNCHER" "$@" ) >"$WORK/launcher.out" 2>&1 &
  LAUNCHER_PID=$!
}

# A folder with a stand-in for the system's URL handler that records the
# address it was given in $WORK/opened-url: the page's address carries the
# launch key, which the tests need as the page does. Under Wine the host's
# handler is what the system's handler calls in the end.
recording_url_handler() {
  mkdir -p "$WORK/no-browsers"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/opened-url"\n' "$WORK" >"$WORK/no-browsers/xdg-open"
  chmod +x "$WORK/no-browsers/xdg-open"
  rm -f "$WORK/opened-url"
}

# Starts the launcher with the recording URL handler and no browser.
start_recorded_launcher() {
  recording_url_handler
  if [ -n "${TELVO_RUNNER:-}" ]; then
    PATH="$WORK/no-browsers:$PATH" start_launcher "$@"
  else
    PATH="$WORK/no-browsers" start_launcher "$@"
  fi
}

# Waits until the URL handler got the page's address; sets KEY from its
# "#key=" fragment.
wait_key() {
  local i
  for i in $(seq 1 300); do
    if [ -s "$WORK/opened-url" ]; then
      KEY=$(sed -n 's/.*#key=\([0-9a-f]*\)$/\1/p' "$WORK/opened-url")
      [ -n "$KEY" ] || fail "no key in the page address: $(cat "$WORK/opened-url")"
      return 0
    fi
    sleep 0.1
  done
  fail "the page address never reached the URL handler"
}

# curl with the launch key, as the page asks.
api() { curl -H "X-Telvo-Key: $KEY" "$@"; }

# Waits until the log names the listener; sets PORT and BASE.
wait_listening() {
  local i
  for i in $(seq 1 300); do
    if [ -f "$DATA/launcher.log" ] && grep -q 'listening on http://127.0.0.1:' "$DATA/launcher.log"; then
      PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$DATA/launcher.log" | head -1 | sed 's/.*://')
      BASE="http://127.0.0.1:$PORT"
      [ -e "$WORK/no-browsers/xdg-open" ] && wait_key
      return 0
    fi
    kill -0 "$LAUNCHER_PID" 2>/dev/null || { cat "$WORK/launcher.out" >&2; fail "launcher ended before listening"; }
    sleep 0.1
  done
  fail "launcher did not start listening"
}

# Prints "<status> <content type> <body sha1>" for a GET.
probe() {
  curl -s -o "$WORK/body" -w '%{http_code} %{content_type}' "$@"
  printf ' %s\n' "$(sha1sum <"$WORK/body" | cut -c1-40)"
}

status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

# Serves the folder $1 over plain HTTP on a free loopback port (PORT_SERVED),
# stopped by the cleanup with the rest, and waits until $2 below it answers.
serve_folder() {
  PORT_SERVED=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$PORT_SERVED" --bind 127.0.0.1 --directory "$1" >"$WORK/server.log" 2>&1 &
  WORLD_PID=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT_SERVED/$2" && return 0
    sleep 0.1
  done
  fail "the static server did not answer"
}

# ---- A fake world for plays (the launcher's end-to-end build) ----

# Starts the fake world in the background and loads its addresses
# (WORLD_MANIFEST, WORLD_CONTROL, WORLD_LAUNCHER_URL, TELVO_WORLD_*).
start_world() {
  local args=(--out "$WORK/world.env")
  if [ -n "${TELVO_RUNNER:-}" ]; then
    args+=(--stand-in "$TELVO_STAND_IN_JAVA")
  else
    args+=(--java "$TELVO_E2E_JAVA" --installer-class "$TELVO_E2E_INSTALLER_CLASS" --game-jar "$TELVO_E2E_GAME_JAR")
  fi
  ${TELVO_RUNNER:-} "$TELVO_FAKE_WORLD" "${args[@]}" >"$WORK/world.out" 2>&1 &
  WORLD_PID=$!
  local i
  for i in $(seq 1 300); do
    [ -f "$WORK/world.env" ] && break
    kill -0 "$WORLD_PID" 2>/dev/null || { cat "$WORK/world.out" >&2; fail "the fake world ended"; }
    sleep 0.1
  done
  [ -f "$WORK/world.env" ] || fail "the fake world did not start"
  # shellcheck disable=SC1091
  . "$WORK/world.env"
  export TELVO_WORLD_MINUTE_MS=${TELVO_WORLD_MINUTE_MS:-300}
}

stop_world() {
  [ -n "${WORLD_PID:-}" ] && kill "$WORLD_PID" 2>/dev/null || true
  WORLD_PID=""
}

# The launcher's end-to-end build, patched with the world's manifest.
use_world_launcher() {
  TELVO_LAUNCHER=$TELVO_WORLD_LAUNCHER
  LAUNCHER="$WORK/$(basename "$TELVO_LAUNCHER")"
  cp "$TELVO_LAUNCHER" "$LAUNCHER"
  ${TELVO_RUNNER:-} "$TELVO_PATCH" "$LAUNCHER" "$WORLD_MANIFEST" >/dev/null || fail "patching the slot failed"
}

# Starts the launcher with no browser to show (the test polls the state
# itself, which keeps the watchdog content), after the last run's log is gone.
start_quiet_launcher() {
  rm -f "$DATA/launcher.log"
  start_recorded_launcher "$@"
}

# Patches the launcher with a manifest address, starts it quietly and waits
# until its first manifest fetch has ended (loaded or failed).
start_launcher_on() {
  ${TELVO_RUNNER:-} "$TELVO_PATCH" "$LAUNCHER" "$1" >/dev/null || fail "patching the slot failed"
  start_quiet_launcher
  wait_listening
  for _ in $(seq 100); do
    [ "$(state_field loading)" = false ] && break
    sleep 0.1
  done
}

# One value of a JSON document by a dotted path, e.g. status.stage.
json_field() { python3 -c 'import json,sys
v=json.load(sys.stdin)
for k in sys.argv[1].split("."): v=v[k]
print(json.dumps(v) if isinstance(v,(bool,dict,list)) or v is None else v)' "$1"; }

state_field() { api -s "$BASE/api/state" | json_field "$1"; }
world_count() { curl -s "$WORLD_CONTROL/counts" | json_field "$1"; }

press_play() {
  local reply
  reply=$(api -s -X POST --data "{\"nick\":\"${1:-Steve}\",\"ram\":2048,\"autojoin\":true,\"lite\":false}" "$BASE/api/play")
  [ "$reply" = ok ] || fail "play refused: $reply"
}

# Polls the state until the game is starting; fails on an error.
wait_game_starting() {
  local i st
  for i in $(seq 1 1200); do
    # busy, done, error present, stage: one line, one process per poll.
    st=$(api -s "$BASE/api/state" | python3 -c 'import json,sys
try:
    s=json.load(sys.stdin)["status"]
except Exception:
    sys.exit()
print(s["busy"], s["done"], bool(s["error"]), s["stage"])
print(s["error"], file=sys.stderr)' 2>"$WORK/state-error" || true)
    case "$st" in
      "True True False Игра запускается. Окно Minecraft появится через минуту.") return 0 ;;
      "True True"*) fail "done with: $st" ;;
      "False "*" True "*) fail "play failed: $(cat "$WORK/state-error")" ;;
    esac
    sleep 0.2
  done
  fail "the game did not start in time"
}

# A file that the stand-in game waits for before it ends, as the game sees
# it (a Windows path under Wine); release_game lets it go.
game_release_file() {
  if [ -n "${TELVO_RUNNER:-}" ]; then winepath -w "$WORK/release-game" 2>/dev/null; else echo "$WORK/release-game"; fi
}
release_game() { touch "$WORK/release-game"; }
# The loader's game arguments for the next installation, comma-separated.
set_game_args() {
  curl -s "$WORLD_CONTROL/control/game-args?args=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")" >/dev/null
}
hold_game() { rm -f "$WORK/release-game"; }

# Waits for the launcher started by start_launcher to end; sets RC.
wait_launcher_end() {
  RC=0
  wait "$LAUNCHER_PID" || RC=$?
  LAUNCHER_PID=""
}
