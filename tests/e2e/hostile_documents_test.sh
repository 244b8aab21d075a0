#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Documents nested 32,000 levels deep, as a hostile server or program could
# write them: a manifest from the pack server and the settings file. The
# launcher reports a clear error or keeps its defaults, and goes on serving.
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
echo "ok: a 32,000-level manifest and settings file refused, the launcher served on"
