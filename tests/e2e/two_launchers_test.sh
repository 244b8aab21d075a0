#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two launchers on one data folder press Play at the same moment (there is
# no single-instance guard): both games start, and the installation they
# leave is whole (a later play asks nothing outside) with no partial file left.
. "$(dirname "$0")/lib.sh"
e2e_setup
start_world
use_world_launcher
set_game_args "--until,$(game_release_file)"
hold_game

start_group_launcher
wait_listening
A_PID=$LAUNCHER_PID A_BASE=$BASE A_KEY=$KEY
# The second one starts the log afresh and names its own port there.
start_group_launcher
wait_listening
B_PID=$LAUNCHER_PID B_BASE=$BASE B_KEY=$KEY
[ "$A_BASE" != "$B_BASE" ] || fail "one port for two launchers"

BASE=$A_BASE KEY=$A_KEY press_play &
BASE=$B_BASE KEY=$B_KEY press_play
wait $! 2>/dev/null || true
BASE=$A_BASE KEY=$A_KEY wait_game_starting
BASE=$B_BASE KEY=$B_KEY wait_game_starting
release_game
wait "$A_PID" || fail "the first launcher ended with $?"
wait "$B_PID" || fail "the second launcher ended with $?"
LAUNCHER_PID=""
# The loader's installer ran once: the second launcher waited for the first
# one's and found the loader installed.
runs=$(wc -l <"$DATA/cache/installer-runs.txt")
[ "$runs" = 1 ] || fail "the loader's installer ran $runs times"
complete_after_kills
echo "ok: two launchers played at once on one folder"
