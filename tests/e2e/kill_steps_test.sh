#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A first play killed (SIGKILL to the launcher and its children) at the worst
# moment of each step, each followed by a new start on the same data folder:
# while the runtime unpacks, while the game's files arrive, while the loader's
# installer runs, while the pack's files arrive and as the game starts. Then
# a play completes with a whole installation. The long form with random
# moments is scripts/kill-campaign.
. "$(dirname "$0")/lib.sh"
[ -z "${TELVO_RUNNER:-}" ] || { echo "skipped: the kills are a Linux test"; exit 77; }
e2e_setup
start_world
use_world_launcher
set_game_args "--until,$(game_release_file)"
hold_game

# Kills the launcher as soon as its log has a line matching the pattern (and,
# with "child", once it has a child process too: the installer or the game).
kill_at() {
  start_group_launcher
  wait_listening
  press_play
  local i
  for i in $(seq 1 6000); do
    if grep -qE "$1" "$DATA/launcher.log" && { [ "${2:-}" != child ] || pgrep -P "$LAUNCHER_PID" >/dev/null; }; then
      kill_group
      echo "killed at: $1 (step $(play_step))"
      return 0
    fi
    kill -0 "$LAUNCHER_PID" 2>/dev/null || { cat "$DATA/launcher.log" >&2; fail "the launcher ended before \"$1\""; }
    sleep 0.005
  done
  fail "\"$1\" never came"
}

# The runtime's own worst moment (its java written, the rest not yet) is too
# short to meet from outside; the install tests stop an unpack right there.
kill_at 'play: java'
kill_at 'play: minecraft'
kill_at 'play: neoforge' child
kill_at 'play: pack'
kill_at 'launch: ' child
complete_after_kills
echo "ok: killed at every step, then played"
