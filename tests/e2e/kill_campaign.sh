#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The long kill campaign (run by hand through scripts/kill-campaign): a first
# play on one data folder killed (SIGKILL to the launcher and its children)
# at KILLS random moments across its whole length, each followed by a new
# start; then a play completes on a whole installation. Prints how many
# kills landed in each step. The world pauses SLOW_MS (default 40) before
# each reply: served at full speed, the steps before the launch take so
# little of a play that nearly every kill lands in the launch.
. "$(dirname "$0")/lib.sh"
KILLS=${KILLS:-100}
SLOW_MS=${SLOW_MS:-40}
e2e_setup
start_world
curl -s "$WORLD_CONTROL/control/slow?ms=$SLOW_MS" >/dev/null
use_world_launcher
set_game_args "--until,$(game_release_file)"
hold_game

# The length of a whole first play, measured on a folder of its own.
keep_appdata=$APPDATA keep=$DATA
export APPDATA="$WORK/measure"
DATA="$APPDATA/.telvo"
mkdir -p "$APPDATA"
start_group_launcher
wait_listening
t0=$(date +%s%N)
press_play
wait_game_starting
length_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
kill_group
export APPDATA=$keep_appdata
DATA=$keep
[ ! -e "$DATA" ] || fail "the measuring play used the campaign's folder"
echo "a whole first play takes ${length_ms} ms"

declare -A landed=()
for k in $(seq 1 "$KILLS"); do
  start_group_launcher
  wait_listening
  press_play
  ms=$(( RANDOM * 32768 + RANDOM ))
  ms=$(( ms % (length_ms + 1) ))
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  step=$(play_step)
  [ -z "${KILL_TRACE:-}" ] || { echo "kill $k at ${ms} ms: $step"; grep -E "play:|launch:" "$DATA/launcher.log" | cut -c1-100; }
  # A play that was already whole by then counts as a kill of the launch.
  kill_group
  landed[$step]=$(( ${landed[$step]:-0} + 1 ))
done
complete_after_kills
for step in none java game loader pack launch; do printf '%-7s %d\n' "$step" "${landed[$step]:-0}"; done
echo "ok: $KILLS kills, then a whole play"
