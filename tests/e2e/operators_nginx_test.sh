#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The operators' guide's nginx configuration, taken from docs/operators.md
# as printed there, serves a pack built by telvo-pack in the folder layout and a mirror with
# digests by telvo-pack mirror: the manifest afresh, every listed file with
# its digest, nothing outside the pack folder, and the launcher reads it.
. "$(dirname "$0")/lib.sh"
[ -n "${TELVO_PACK:-}" ] || { echo "no telvo-pack in this build (Linux only)"; exit 77; }
[ -x "$(command -v nginx || echo /usr/sbin/nginx)" ] || { echo "no nginx (scripts/deps installs nginx-light)"; exit 77; }
e2e_setup
root=$(cd "$(dirname "$0")/../.." && pwd)

port=$(free_port)
base="http://127.0.0.1:$port"
bash "$root/scripts/sample-pack" "$TELVO_PACK" "$WORK/srv" "$base/pack/" >/dev/null || fail "the sample pack did not build"
installer=net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar
mkdir -p "$WORK/srv/pack/maven/$(dirname "$installer")"
printf 'PK stand-in installer' >"$WORK/srv/pack/maven/$installer"
"$TELVO_PACK" mirror "$WORK/srv/pack/maven" >/dev/null || fail "telvo-pack mirror failed"
start_guide_nginx "$port" "$WORK/srv"

[ "$(header_of cache-control "$base/pack/manifest.json")" = no-cache ] || fail "manifest not marked no-cache"
case "$(header_of content-type "$base/pack/manifest.json")" in application/json*) ;; *) fail "manifest type" ;; esac
# The folder layout: files keep their name when their content changes, so
# they are asked afresh; archives are named by their content.
python3 - "$WORK/srv/pack/manifest.json" >"$WORK/urls" <<'PY'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print(next(f["url"] for f in m["files"] if f.get("mode") != "extract-missing"))
print(next(f["url"] for f in m["files"] if f.get("mode") == "extract-missing"))
PY
[ "$(header_of cache-control "$(sed -n 1p "$WORK/urls")")" = no-cache ] || fail "a pack file may be kept by caches"
[ "$(header_of cache-control "$(sed -n 2p "$WORK/urls")")" = "public, max-age=31536000, immutable" ] \
  || fail "an archive is not cached: $(header_of cache-control "$(sed -n 2p "$WORK/urls")")"
python3 - "$WORK/srv/pack/manifest.json" <<'PY' || fail "a manifest entry is not served as listed"
import hashlib, json, sys, urllib.request
m = json.load(open(sys.argv[1], encoding="utf-8"))
for f in m["files"]:
    body = urllib.request.urlopen(f["url"]).read()
    assert hashlib.sha1(body).hexdigest() == f["sha1"] and len(body) == f["size"], f["path"]
PY
[ "$(curl -s "$base/pack/maven/$installer.sha1")" = "$(sha1sum <"$WORK/srv/pack/maven/$installer" | cut -c1-40)" ] \
  || fail "the installer's digest is not served"
[ "$(status_of "$base/src/pack.json")" = 404 ] || fail "the description is served"
[ "$(status_of --path-as-is "$base/pack/../src/pack.json")" != 200 ] || fail "a climbing path is served"
case "$(status_of "$base/pack/files/")" in 403|404) ;; *) fail "the pack folder is listed" ;; esac

start_launcher_on "$base/pack/manifest.json"
[ "$(state_field pack_version)" = sample-1 ] || fail "pack version: $(state_field pack_version) $(state_field manifest_error)"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
