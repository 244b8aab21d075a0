#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher replaces itself with a newer published build (a copy of
# itself) during Play: the running file becomes ".old", the new process
# starts with --autoplay --updated, plays without updating again and removes
# ".old" 3 s after its start. A build published with a wrong digest is tried
# four times and the game starts on the running build; one without a digest
# is never fetched. A new build that ends at once is replaced by the running
# one again, which tells the player and plays on.
. "$(dirname "$0")/lib.sh"
e2e_setup
start_world
use_world_launcher

urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
publish() { curl -s "$WORLD_CONTROL/control/publish?version=1.5.2&url=$(urlencode "$WORLD_LAUNCHER_URL")&sha1=$1" >/dev/null; }
curl -s --data-binary @"$LAUNCHER" "$WORLD_CONTROL/control/launcher" >/dev/null
set_game_args "--until,$(game_release_file)"

# play_on_this_build <digest> <fetches expected> <log text>
play_on_this_build() {
  local before
  before=$(world_count launcher)
  publish "$1"
  hold_game
  start_quiet_launcher
  wait_listening
  press_play
  wait_game_starting
  [ "$(world_count launcher)" = $((before + $2)) ] || fail "digest '$1': $(( $(world_count launcher) - before )) fetches, want $2"
  grep -q "автообновление лаунчера не удалось: $3.* — играем на текущей версии" "$DATA/launcher.log" \
    || fail "digest '$1': no log line: $(grep -a 'автообновление' "$DATA/launcher.log")"
  release_game
  wait_launcher_end
  [ "$RC" = 0 ] || fail "digest '$1': exit code $RC"
  [ ! -e "$LAUNCHER.old" ] || fail "digest '$1': the running file was moved"
}
play_on_this_build "" 0 "обновление без контрольной суммы — не устанавливаю"
play_on_this_build "$(printf 'a%.0s' $(seq 40))" 4 "не удалось скачать TELVO.new.exe"

# A new build that ends at once (on a player's Windows, one that an
# antivirus stops): the running build puts itself back, says so on the page
# and plays on. The argument recorder stands in for such a build.
recorder="$(dirname "$TELVO_FAKE_BROWSER")/argv-recorder${TELVO_FAKE_BROWSER##*fake-browser}"
running=$(sha1sum <"$LAUNCHER" | cut -c1-40)
curl -s --data-binary @"$recorder" "$WORLD_CONTROL/control/launcher" >/dev/null
publish "$(sha1sum <"$recorder" | cut -c1-40)"
hold_game
start_quiet_launcher
wait_listening
press_play
told=""
for _ in $(seq 1 300); do
  told=$(state_field status.stage 2>/dev/null || true)
  case "$told" in "Новая версия лаунчера не запустилась"*) break ;; esac
  sleep 0.2
done
case "$told" in
  "Новая версия лаунчера не запустилась (завершилась сразу, код 0), поэтому лаунчер вернул прежнюю версию"*) ;;
  *) fail "the player was not told: $told" ;;
esac
wait_game_starting
grep -q "автообновление лаунчера не удалось: Новая версия лаунчера не запустилась" "$DATA/launcher.log" \
  || fail "no log line: $(grep -a 'update' "$DATA/launcher.log")"
release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "the launcher that put itself back ended with $RC"
[ "$(sha1sum <"$LAUNCHER" | cut -c1-40)" = "$running" ] || fail "the running build is not back in its place"
leftovers=$(ls -a "$(dirname "$LAUNCHER")" | grep -E '\.old$|\.part$|\.update-pending$' || true)
[ -z "$leftovers" ] || fail "left beside the launcher: $leftovers"
curl -s --data-binary @"$LAUNCHER" "$WORLD_CONTROL/control/launcher" >/dev/null
echo "ok: a new build that ended at once was put back"

# The real thing.
publish "$(sha1sum <"$LAUNCHER" | cut -c1-40)"
hold_game
start_quiet_launcher
wait_listening
old_port=$PORT
# The new build opens its own page with a key of its own.
rm -f "$WORK/opened-url"
press_play
wait_launcher_end
[ "$RC" = 0 ] || fail "the updating launcher ended with $RC"
[ -e "$LAUNCHER.old" ] || fail "no .old file beside the new build"
[ "$(world_count launcher)" = 6 ] || fail "$(world_count launcher) fetches of the new build in all, want 6"

# The new process: its own log, its own port, and a play of its own.
PORT=""
for _ in $(seq 1 300); do
  PORT=$(grep -ao 'listening on http://127.0.0.1:[0-9]*' "$DATA/launcher.log" 2>/dev/null | head -1 | sed 's/.*://')
  [ -n "$PORT" ] && [ "$PORT" != "$old_port" ] && break
  sleep 0.1
done
[ -n "$PORT" ] && [ "$PORT" != "$old_port" ] || { cat "$DATA/launcher.log" >&2; ls -la "$WORK" >&2; fail "the new build did not start listening"; }
BASE="http://127.0.0.1:$PORT"
wait_key
wait_game_starting
grep -q 'autoplay: starting the play' "$DATA/launcher.log" || fail "the new build did not play by itself"
[ "$(world_count launcher)" = 6 ] || fail "the new build updated again"
for _ in $(seq 1 100); do [ -e "$LAUNCHER.old" ] || break; sleep 0.1; done
[ ! -e "$LAUNCHER.old" ] || fail ".old still there"
release_game
for _ in $(seq 1 300); do api -s -o /dev/null "$BASE/api/state" || break; sleep 0.1; done
api -s -o /dev/null "$BASE/api/state" && fail "the new build did not end after the game"
echo "ok: updated and played"
