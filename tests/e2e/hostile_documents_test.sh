#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Documents nested 32,000 levels deep, as a hostile server or program could
# write them: a manifest from the pack server, the settings file, the hub's
# flag reply, the game server's ping reply, and the game maker's version
# list, version file and asset index. The launcher reports a clear error,
# keeps its defaults or passes the reply through, and goes on serving.
# Under Wine the default thread stack is 2 MiB, where unbounded recursion
# over such a document would end the process.
. "$(dirname "$0")/lib.sh"
e2e_setup

deep() { python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write("{\"a\":" * n + "1" + "}" * n)' "$1"; }

mkdir -p "$WORK/served/pack" "$DATA"
deep 32000 >"$WORK/served/pack/manifest.json"
deep 32000 >"$DATA/launcher.json"
serve_folder "$WORK/served" pack/manifest.json

start_launcher_on "http://127.0.0.1:$PORT_SERVED/pack/manifest.json"
case "$(state_field manifest_error)" in
  *"nesting deeper than 256 levels"*) ;;
  *) fail "manifest error: $(state_field manifest_error)" ;;
esac
# The settings file is read on every state: its defaults stand.
settings=$(api -s "$BASE/api/state" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["settings"]))')
[ "$(echo "$settings" | json_field ram)" = 6144 ] || fail "settings: $settings"
[ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/state")" = 200 ] || fail "the launcher stopped serving"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
[ "$RC" = 0 ] || fail "exit code $RC"

# A sound manifest whose hub and game server answer 32,000 levels deep.
stop_world
python3 "$(dirname "$0")/hostile_peers.py" "$WORK/peers.env" >"$WORK/peers.log" 2>&1 &
WORLD_PID=$!
for _ in $(seq 100); do [ -f "$WORK/peers.env" ] && break; sleep 0.1; done
[ -f "$WORK/peers.env" ] || fail "the hostile peers did not start: $(cat "$WORK/peers.log")"
. "$WORK/peers.env"
start_launcher_on "http://127.0.0.1:$HTTP_PORT/pack/manifest.json"
[ "$(state_field manifest_error)" = "" ] || fail "manifest error: $(state_field manifest_error)"
# The flag reply is no object the launcher rewrites: it reaches the page as it came.
api -s -o "$WORK/flag-reply" -X POST --data-binary 'png' "$BASE/api/flag/upload?nick=Steve"
python3 -c 'import sys; n = 32000; sys.exit(open(sys.argv[1]).read() != "[" * n + "]" * n)' "$WORK/flag-reply" \
  || fail "flag reply: $(head -c 200 "$WORK/flag-reply")"
# The ping's status is too deep to read: the server counts as not answering.
online=$(api -s "$BASE/api/server" | json_field online)
[ "$online" = false ] || fail "server: $(api -s "$BASE/api/server" | head -c 300)"
[ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/state")" = 200 ] || fail "the launcher stopped serving"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
[ "$RC" = 0 ] || fail "exit code $RC"

# A play whose game maker sends one deep document after the other; each is
# refused with a clear error, and the launcher serves on.
stop_world
start_world
python3 "$(dirname "$0")/hostile_mojang.py" "$WORK/mojang.env" "$TELVO_WORLD_MOJANG_META" >"$WORK/mojang.log" 2>&1 &
MOJANG_PID=$!
trap 'kill "$MOJANG_PID" 2>/dev/null || true; e2e_cleanup' EXIT
for _ in $(seq 100); do [ -f "$WORK/mojang.env" ] && break; sleep 0.1; done
[ -f "$WORK/mojang.env" ] || fail "the hostile game maker did not start: $(cat "$WORK/mojang.log")"
. "$WORK/mojang.env"
export TELVO_WORLD_MOJANG_META="http://127.0.0.1:$MOJANG_PORT"
use_world_launcher
for document in manifest version index; do
  curl -sf "$TELVO_WORLD_MOJANG_META/mode?m=$document" >/dev/null || fail "mode $document"
  rm -rf "$DATA/game/versions"
  start_quiet_launcher
  wait_listening
  press_play
  error=""
  for _ in $(seq 300); do
    error=$(state_field status.error)
    [ -n "$error" ] && [ "$error" != null ] && break
    sleep 0.2
  done
  # Version files have their own, lower limit.
  case "$error" in
    *"nesting deeper than 256 levels"* | *"вложенность глубже 64 уровней"*) ;;
    *) fail "deep $document: play error \"$error\"" ;;
  esac
  [ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/state")" = 200 ] || fail "the launcher stopped serving"
  api -s -X POST "$BASE/api/quit" >/dev/null
  wait_launcher_end
  [ "$RC" = 0 ] || fail "deep $document: exit code $RC"
done
echo "ok: 32,000-level documents refused or passed through, the launcher served on"
