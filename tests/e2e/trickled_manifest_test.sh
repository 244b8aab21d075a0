#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A pack server that sends its manifest one byte every 20 s never stalls the
# connection, so only the document's own time limit can end the wait. The
# Play must end with the pack server's message within that limit, and the
# page must be answered all along.
. "$(dirname "$0")/lib.sh"
e2e_setup
start_world
use_world_launcher
start_loaded_launcher
curl -s "$WORLD_CONTROL/control/trickle?ms=20000" >/dev/null
press_play
began=$SECONDS
ended=""
while [ $((SECONDS - began)) -lt 100 ]; do
  st=$(api -s -m 5 -o "$WORK/state.json" -w '%{http_code}' "$BASE/api/state") || st=none
  [ "$st" = 200 ] || fail "the launcher did not answer its page ($st) $((SECONDS - began)) s into the Play"
  if [ "$(json_field status.busy <"$WORK/state.json")" = false ]; then
    ended=$((SECONDS - began))
    break
  fi
  sleep 1
done
[ -n "$ended" ] || fail "the Play still waited for the manifest after 100 s"
error=$(json_field status.error <"$WORK/state.json")
case "$error" in
  *"Сервер обновлений игры сейчас недоступен"*) ;;
  *) fail "the Play ended with: $error" ;;
esac
echo "the Play ended after $ended s: $error"
[ "$ended" -ge 50 ] || fail "the Play gave up after $ended s, before the manifest's time"
[ "$(world_count outside)" = 0 ] || fail "the Play went on past the manifest: $(world_count outside) requests outside"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
[ "$RC" = 0 ] || fail "exit code $RC"
