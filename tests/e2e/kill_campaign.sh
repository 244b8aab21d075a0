#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The long kill campaign (run by hand through scripts/kill-campaign): a first
# play on one data folder killed (SIGKILL to the launcher and its children)
# KILLS times, each followed by a new start; then a play completes on a whole
# installation. Prints how many kills landed in each step.
#
# A new start skips what earlier ones finished, so kills drawn across a whole
# first play would nearly all land in the launch. Each kill is drawn instead
# within what is left of the play: from the start of the furthest step that
# an earlier kill interrupted to the end. A kill that lands in the launch
# ends a round: the play was whole by then, and the installation (not the
# settings or the tokens) is removed, so the next start is a first play
# again on the same folder. The world pauses SLOW_MS (default 40) before
# each reply, so that the steps before the launch take a fair share of a play.
. "$(dirname "$0")/lib.sh"
KILLS=${KILLS:-100}
SLOW_MS=${SLOW_MS:-40}
e2e_setup
start_world
curl -s "$WORLD_CONTROL/control/slow?ms=$SLOW_MS" >/dev/null
use_world_launcher
set_game_args "--until,$(game_release_file)"
hold_game

# The length of a whole first play and the moment each step begins,
# measured on a folder of its own.
keep_appdata=$APPDATA keep=$DATA
export APPDATA="$WORK/measure"
DATA="$APPDATA/.telvo"
mkdir -p "$APPDATA"
start_group_launcher
wait_listening
t0=$(date +%s%N)
press_play
( seen=" "
  while :; do
    s=$(play_step)
    case "$seen" in *" $s "*) ;; *) seen="$seen$s "; echo "$s $(( ($(date +%s%N) - t0) / 1000000 ))" ;; esac
    sleep 0.005
  done ) >"$WORK/step-begins" &
watcher=$!
wait_game_starting
length_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
kill "$watcher"
wait "$watcher" 2>/dev/null || true
kill_group
export APPDATA=$keep_appdata
DATA=$keep
[ ! -e "$DATA" ] || fail "the measuring play used the campaign's folder"
steps=(none java game loader pack launch)
declare -A begins=([none]=0) order=()
for i in "${!steps[@]}"; do order[${steps[$i]}]=$i; done
while read -r step ms; do [ "$step" = none ] || begins[$step]=$ms; done <"$WORK/step-begins"
# A step too short to be seen begins where the one after it does.
for (( i = ${#steps[@]} - 1; i > 0; i-- )); do
  [ -n "${begins[${steps[$i]}]:-}" ] || begins[${steps[$i]}]=${begins[${steps[$((i + 1))]}]:-$length_ms}
done
echo "a whole first play takes ${length_ms} ms; its steps begin at:" \
  "$(for s in "${steps[@]}"; do printf '%s %s ms, ' "$s" "${begins[$s]}"; done)"

declare -A landed=()
furthest=none rounds=0
for k in $(seq 1 "$KILLS"); do
  start_group_launcher
  wait_listening
  press_play
  left=$(( length_ms - ${begins[$furthest]} ))
  (( left > 0 )) || left=1
  ms=$(( (RANDOM * 32768 + RANDOM) % (left + 1) ))
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  step=$(play_step)
  [ -z "${KILL_TRACE:-}" ] || { echo "kill $k at ${ms} of ${left} ms: $step"; grep -E "play:|launch:" "$DATA/launcher.log" | cut -c1-100; }
  # A play that was already whole by then counts as a kill of the launch.
  kill_group
  landed[$step]=$(( ${landed[$step]:-0} + 1 ))
  if [ "$step" = launch ]; then
    rounds=$(( rounds + 1 ))
    furthest=none
    rm -rf "$DATA/runtime" "$DATA/game" "$DATA/cache" "$DATA/neoforge-install.log"
  elif (( ${order[$step]} > ${order[$furthest]} )); then
    furthest=$step
  fi
done
complete_after_kills
for step in "${steps[@]}"; do printf '%-7s %d\n' "$step" "${landed[$step]:-0}"; done
echo "ok: $KILLS kills, $rounds of them in the launch (each followed by a fresh installation), then a whole play"
