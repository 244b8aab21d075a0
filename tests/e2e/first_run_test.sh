#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The first run of scripts/run: the sample pack built by telvo-pack, served
# by a small static server, reaches the page's state with its news and
# versions.
. "$(dirname "$0")/lib.sh"
[ -n "${TELVO_PACK:-}" ] || { echo "no telvo-pack in this build (Linux only)"; exit 77; }
e2e_setup

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/sample-pack" "$TELVO_PACK" "$WORK/served" "http://127.0.0.1:$port/pack/" >/dev/null \
  || fail "the sample pack did not build"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$WORK/served" >"$WORK/server.log" 2>&1 &
WORLD_PID=$!  # stopped by the cleanup with the rest
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/pack/manifest.json" && break
  sleep 0.1
done

start_launcher_on "http://127.0.0.1:$port/pack/manifest.json"
[ "$(state_field manifest_error)" = "" ] || fail "manifest error: $(state_field manifest_error)"
[ "$(state_field pack_version)" = sample-1 ] || fail "pack version: $(state_field pack_version)"
[ "$(state_field minecraft)" = 1.21.1 ] || fail "minecraft: $(state_field minecraft)"
[ "$(state_field neoforge)" = 21.1.77 ] || fail "neoforge: $(state_field neoforge)"
news=$(state_field news)
[ "${news%%$'\n'*}" = 'Пробная сборка TELVO' ] || fail "news: $news"

# Every file that the manifest names is where it says, with its digest.
python3 - "$WORK/served/pack/manifest.json" <<'PY' || fail "a manifest entry is not served as listed"
import hashlib, json, sys, urllib.request
m = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(m["files"]) == 4, m["files"]
for f in m["files"]:
    body = urllib.request.urlopen(f["url"]).read()
    assert hashlib.sha1(body).hexdigest() == f["sha1"] and len(body) == f["size"], f["path"]
PY
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
