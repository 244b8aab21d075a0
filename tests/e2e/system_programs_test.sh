#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows only (under Wine): programs and DLLs named like the system's ones
# beside TELVO.exe, as in a Downloads folder, are never used. The launcher's
# window falls back to the URL handler (rundll32.exe) and /api/open starts
# explorer.exe; both must come from the system folders, so the planted
# stand-ins, which note any start, stay silent. The system DLLs the launcher
# uses that are not known DLLs (the HTTP client's and the crypto layer's) are
# planted too, with Wine told to prefer a DLL found on disk to its own: the
# launcher must still fetch its manifest, and no planted DLL may load. (Wine
# looks for the dependencies of its own DLLs in the program's folder whatever
# the program asked, so DLLs only those load are not planted here.)
[ -n "${TELVO_RUNNER:-}" ] || { echo "Windows only"; exit 77; }
# A prefix of its own: the system's URL handler must reach this test's
# stand-in for the host's, which a prefix shared with other tests at the
# same time did not always do.
. "$(dirname "$0")/lib.sh"
own_wine_prefix "${TMPDIR:-/tmp}/telvo-wine-system-programs-$(id -u)"
e2e_setup

recorder="$(dirname "$TELVO_FAKE_BROWSER")/argv-recorder.exe"
[ -f "$recorder" ] || fail "no argv-recorder.exe beside the stand-in browser"
cp "$recorder" "$WORK/explorer.exe"
cp "$recorder" "$WORK/rundll32.exe"
export ARGV_RECORDER_OUT
ARGV_RECORDER_OUT=$(winepath -w "$WORK/planted.txt" 2>/dev/null)

planted_dll="$(dirname "$TELVO_FAKE_BROWSER")/planted-dll.dll"
[ -f "$planted_dll" ] || fail "no planted-dll.dll beside the stand-in browser"
dlls=(winhttp bcrypt)
for dll in "${dlls[@]}"; do cp "$planted_dll" "$WORK/$dll.dll"; done
export PLANTED_DLL_OUT WINEDLLOVERRIDES
PLANTED_DLL_OUT=$(winepath -w "$WORK/planted-dlls.txt" 2>/dev/null)
WINEDLLOVERRIDES="$(IFS=,; echo "${dlls[*]}")=n,b"

# The manifest comes over the HTTP client: a 404 from a real server is the
# proof that the system's one did the fetch.
mkdir -p "$WORK/served"
echo hello >"$WORK/served/index.html"
serve_folder "$WORK/served" index.html
start_launcher_on "http://127.0.0.1:$PORT_SERVED/pack/manifest.json"
case "$(state_field manifest_error)" in
  *404*) ;;
  *) fail "manifest error: $(state_field manifest_error)" ;;
esac
[ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/open?what=logs")" = 200 ] || fail "open refused"
sleep 3
[ ! -e "$WORK/planted.txt" ] || fail "a planted program ran: $(cat "$WORK/planted.txt")"
[ ! -e "$WORK/planted-dlls.txt" ] || fail "a planted DLL loaded: $(cat "$WORK/planted-dlls.txt")"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
echo "ok: the system's rundll32.exe, explorer.exe and DLLs, not the planted ones"
