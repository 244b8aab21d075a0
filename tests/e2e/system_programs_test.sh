#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows only (under Wine): programs named like the system's ones beside
# TELVO.exe, as in a Downloads folder, are never started. The launcher's
# window falls back to the URL handler (rundll32.exe) and /api/open starts
# explorer.exe; both must come from the system folders, so the planted
# stand-ins, which note any start, stay silent.
[ -n "${TELVO_RUNNER:-}" ] || { echo "Windows only"; exit 77; }
. "$(dirname "$0")/lib.sh"
e2e_setup

recorder="$(dirname "$TELVO_FAKE_BROWSER")/argv-recorder.exe"
[ -f "$recorder" ] || fail "no argv-recorder.exe beside the stand-in browser"
cp "$recorder" "$WORK/explorer.exe"
cp "$recorder" "$WORK/rundll32.exe"
export ARGV_RECORDER_OUT
ARGV_RECORDER_OUT=$(winepath -w "$WORK/planted.txt" 2>/dev/null)

rm -f "$DATA/launcher.log"
start_recorded_launcher
wait_listening
[ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/open?what=logs")" = 200 ] || fail "open refused"
sleep 3
[ ! -e "$WORK/planted.txt" ] || fail "a planted program ran: $(cat "$WORK/planted.txt")"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
echo "ok: the system's rundll32.exe and explorer.exe, not the planted ones"
