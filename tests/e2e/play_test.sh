#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole Play with the real launcher binary (its end-to-end build, whose
# outside services are a fake world): Java, the game, NeoForge and the pack
# are installed, the hub admits the session, the game starts with the
# nickname and its UUID, the heartbeat repeats the session, and the game's
# normal end ends the launcher with exit code 0. A second play on the
# complete installation asks nothing of the game maker, Adoptium or the Maven.
. "$(dirname "$0")/lib.sh"
e2e_setup
play_held_game
[ "$(state_field status.busy)" = true ] || fail "not busy while the game runs"
[ "$(api -s -o /dev/null -w '%{http_code}' -X POST --data '{"nick":"Steve"}' "$BASE/api/play")" = 409 ] \
  || fail "a second press while the game runs was not refused"

[ "$(cat "$DATA/game/mods/telvo-core.jar")" = "mod bytes" ] || fail "pack file"
[ -s "$DATA/game/servers.dat" ] || fail "no servers.dat"
[ "$(cat "$DATA/game/options.txt")" = "lang:ru_ru" ] || fail "options.txt: $(cat "$DATA/game/options.txt")"
[ "$(world_count session_target)" = "/hub/api/session?nick=Steve" ] || fail "session target $(world_count session_target)"
[ "$(world_count launcher_header)" = "1.5.1" ] || fail "X-Telvo-Launcher"
world_count token | grep -Eq '^[0-9a-f]{48}$' || fail "token $(world_count token)"
for _ in $(seq 1 150); do [ "$(world_count sessions)" -ge 2 ] && break; sleep 0.2; done
[ "$(world_count sessions)" -ge 2 ] || fail "no heartbeat: $(world_count sessions) session requests"

release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "launcher exit code $RC after the game's end"
out=$(tr -d '\r' <"$DATA/game-output.log")
grep -qx 'arg: Steve' <<<"$out" || fail "the game did not get the nickname: $out"
grep -qx 'arg: 5627dd98e6be3c21b8a8e92344183641' <<<"$out" || fail "the game did not get the UUID"
grep -q 'play: java 21' "$DATA/launcher.log" || fail "play steps not logged"

# Again, on the complete installation.
outside=$(world_count outside)
hold_game
start_quiet_launcher
wait_listening
press_play
wait_game_starting
[ "$(world_count outside)" = "$outside" ] || fail "the second play asked outside: $outside -> $(world_count outside)"
release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "second run's exit code $RC"
echo "ok: played twice"
