#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The operators' guide's nginx configuration, taken from docs/operators.md
# as printed there, serves a pack built by telvo-pack and a mirror with
# digests by telvo-pack mirror: the manifest afresh, every listed file with
# its digest, nothing outside the pack folder, and the launcher reads it.
. "$(dirname "$0")/lib.sh"
[ -n "${TELVO_PACK:-}" ] || { echo "no telvo-pack in this build (Linux only)"; exit 77; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "no nginx (scripts/deps installs nginx-light)"; exit 77; }
e2e_setup
chmod 755 "$WORK"  # nginx started by root reads as nobody
root=$(cd "$(dirname "$0")/../.." && pwd)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
bash "$root/scripts/sample-pack" "$TELVO_PACK" "$WORK/srv" "$base/pack/" >/dev/null || fail "the sample pack did not build"
installer=net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar
mkdir -p "$WORK/srv/pack/maven/$(dirname "$installer")"
printf 'PK stand-in installer' >"$WORK/srv/pack/maven/$installer"
"$TELVO_PACK" mirror "$WORK/srv/pack/maven" >/dev/null || fail "telvo-pack mirror failed"

# The guide's block, with this run's port and folder.
awk '/^```nginx$/ { on = 1; next } /^```$/ { on = 0 } on' "$root/docs/operators.md" >"$WORK/block.conf"
grep -q 'listen 8100;' "$WORK/block.conf" && grep -q 'root /srv/telvo;' "$WORK/block.conf" \
  || fail "the guide's nginx block changed its listen or root line; update this test"
sed -i -e "s|listen 8100;|listen 127.0.0.1:$port;|" -e "s|root /srv/telvo;|root $WORK/srv;|" "$WORK/block.conf"
mkdir -p "$WORK/nginx/tmp"
mime=""
[ -f /etc/nginx/mime.types ] && mime="include /etc/nginx/mime.types;"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
  $mime
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  $(cat "$WORK/block.conf")
}
CONF
"$NGINX" -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
WORLD_PID=$!  # stopped by the cleanup with the rest
for _ in $(seq 100); do
  curl -sf -o /dev/null "$base/pack/manifest.json" && break
  kill -0 "$WORLD_PID" 2>/dev/null || { cat "$WORK/nginx/error.log" >&2; fail "nginx ended"; }
  sleep 0.1
done

headers=$(curl -s -D - -o /dev/null "$base/pack/manifest.json" | tr -d '\r')
echo "$headers" | grep -qi '^cache-control: no-cache$' || fail "manifest not marked no-cache: $headers"
echo "$headers" | grep -qi '^content-type: application/json' || fail "manifest type: $headers"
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
