#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docs/operators.md as written: its `sh` blocks run in order, as one
# operator's shell session under a tight umask (027), against a local nginx
# started with the guide's own block, with the guide's addresses and
# /srv/telvo moved to this run's port and folder, and a self-signed test
# certificate in place of the operator's code-signing one. Then the road of
# a new launcher build is broken on purpose in each of the ways that once
# reached players, and each is refused with the served folder unchanged.
# Last the published build, as a player gets it, reads the result: the last
# signed pack update, the wiki, and the access log names it.
# TELVO_GUIDE names another copy of the guide (to see a broken command fail).
. "$(dirname "$0")/lib.sh"
[ -n "${TELVO_PACK:-}" ] || { echo "no telvo-pack in this build (Linux only)"; exit 77; }
[ -x "$(command -v nginx || echo /usr/sbin/nginx)" ] || { echo "no nginx (scripts/deps installs nginx-light)"; exit 77; }
e2e_setup
root=$(cd "$(dirname "$0")/../.." && pwd)
guide=${TELVO_GUIDE:-$root/docs/operators.md}
port=$(free_port)
base="http://127.0.0.1:$port"
srv=$WORK/srv/telvo

command -v osslsigncode >/dev/null && command -v openssl >/dev/null \
  || { echo "no osslsigncode or openssl (scripts/deps installs them)"; exit 77; }

# What the `shell` blocks leave behind: the tools on the PATH, a launcher
# build in the clone's build folder, a pack folder, a mirrored installer, a
# code-signing certificate. The build is this test's launcher inside a PE
# image with no sections: enough for Authenticode signing and for the
# tools, which find the slots and the version in it; the player's side runs
# the launcher cut out of the signed file again.
export HOME=$WORK/home
mkdir -p "$HOME/telvo/build/windows/bin" "$WORK/bin"
python3 - "$TELVO_LAUNCHER" "$HOME/telvo/build/windows/bin/TELVO.exe" <<'PY' || fail "no PE image"
import struct, sys
payload = open(sys.argv[1], "rb").read()
head = bytearray(0x200)
head[0:2] = b"MZ"
struct.pack_into("<I", head, 0x3c, 0x80)
head[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HHIIIHH", head, 0x84, 0x8664, 0, 0, 0, 0, 240, 0x22)  # x64, no sections
struct.pack_into("<H", head, 0x98, 0x20B)                                # PE32+
for at, value in ((32, 0x1000), (36, 0x200), (56, 0x1000), (60, 0x200), (108, 16)):
    struct.pack_into("<I", head, 0x98 + at, value)                       # alignments, sizes, 16 directories
struct.pack_into("<H", head, 0x98 + 48, 6)
struct.pack_into("<H", head, 0x98 + 68, 3)
open(sys.argv[2], "wb").write(bytes(head) + payload + b"\0" * (-len(payload) % 8))
PY
mkdir -p "$HOME/codesign"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$HOME/codesign/cert.key" -out "$HOME/codesign/cert.pem" -days 2 \
  -subj "/CN=TELVO test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "no test certificate"
ln -s "$TELVO_PACK" "$WORK/bin/telvo-pack"
ln -s "$TELVO_PATCH" "$WORK/bin/telvo-patch"
# The operator's account keeps its files to itself and its group; nginx
# reads as another user (as nobody when this test runs as root).
umask 027
mkdir -p -m 755 "$WORK/srv" "$srv"  # made once by root, as the guide says
files=$srv/src/files
mkdir -p "$files/mods" "$files/config/defaults" "$files/config/ftbquests/quests"
printf 'PK stand-in mod' >"$files/mods/example-mod.jar"
printf 'volume = 1\n' >"$files/config/defaults/client.toml"
printf '{ title: "Первая глава" }\n' >"$files/config/ftbquests/quests/chapter1.snbt"
installer=net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar
mkdir -p "$srv/pack/maven/$(dirname "$installer")"
printf 'PK stand-in installer' >"$srv/pack/maven/$installer"
start_guide_nginx "$port" "$srv"

# The guide's `sh` blocks, each announced on standard error, and each also
# in a file of its own.
awk -v blocks="$WORK/block" '
     /^```sh$/ { on = 1; n++; printf "echo \"== guide block %d: line %d\" >&2\n", n, NR + 1; next }
     /^```$/ { on = 0 } on { print; print >(blocks "-" n ".sh") }' "$guide" >"$WORK/guide.sh"
sed -i -e "s|/srv/telvo|$srv|g" -e "s|pack\.example\.org:8100|127.0.0.1:$port|g" "$WORK"/guide.sh "$WORK"/block-*.sh
# No timestamp server is reachable from here; the signature goes without.
grep -q ' -ts http://timestamp.digicert.com ' "$WORK/guide.sh" || fail "the guide's signing command changed; update this test"
sed -i 's| -ts http://timestamp.digicert.com | |' "$WORK/guide.sh" "$WORK"/block-*.sh
[ "$(grep -c '^echo "== guide block' "$WORK/guide.sh")" -ge 5 ] || fail "the guide has fewer command blocks than expected"
if ! (cd "$HOME" && PATH="$WORK/bin:$PATH" bash -euo pipefail "$WORK/guide.sh") >"$WORK/guide.out" 2>&1; then
  cat "$WORK/guide.out" >&2
  fail "$(grep '^== guide block' "$WORK/guide.out" | tail -1 | sed 's/^== //') of $guide failed"
fi
! grep -q 'warning' "$WORK/guide.out" || { cat "$WORK/guide.out" >&2; fail "a guide command warned"; }

# What the guide published, as the pack server serves it.
manifest=$srv/pack/manifest.json
python3 - "$manifest" "$srv/pack/TELVO.exe" >"$WORK/object" <<'PY' || fail "the published manifest is not what the guide describes"
import hashlib, json, sys, urllib.request
m = json.load(open(sys.argv[1], encoding="utf-8"))
assert m["pack_version"] == "2025.04", m["pack_version"]
assert m["signed_at"] > 0 and len(m["neoforge_installer_sha1"]) == 40, m
launcher = hashlib.sha1(open(sys.argv[2], "rb").read()).hexdigest()
assert m["launcher"]["sha1"] == launcher
# The update comes from the build's content address, served as named.
assert m["launcher"]["url"].endswith("/pack/objects/%s/%s" % (launcher[:2], launcher)), m["launcher"]
assert hashlib.sha1(urllib.request.urlopen(m["launcher"]["url"]).read()).hexdigest() == launcher
paths = sorted(f["path"] for f in m["files"])
assert paths == ["config/defaults/client.toml", "config/ftbquests", "mods/example-mod.jar"], paths
for f in m["files"]:
    body = urllib.request.urlopen(f["url"]).read()
    assert hashlib.sha1(body).hexdigest() == f["sha1"] and len(body) == f["size"], f["path"]
print(next(f["url"] for f in m["files"] if "/objects/" in f["url"]))
PY
[ "$(header_of cache-control "$(cat "$WORK/object")")" = "public, max-age=31536000, immutable" ] \
  || fail "objects are not cached for a year"
for what in manifest.json manifest.json.sig TELVO.exe wiki.md; do
  [ "$(header_of cache-control "$base/pack/$what")" = no-cache ] || fail "$what may be kept by caches"
done
[ -f "$srv/pack/maven/$installer.sha1" ] || fail "the mirror has no digest of the installer"
# Written under umask 027, all of it is served.
for what in manifest.json manifest.json.sig TELVO.exe wiki.md "maven/$installer" "maven/$installer.sha1"; do
  [ "$(status_of "$base/pack/$what")" = 200 ] || fail "nginx does not serve $what: HTTP $(status_of "$base/pack/$what")"
done
osslsigncode verify -CAfile "$HOME/codesign/cert.pem" -in "$srv/pack/TELVO.exe" >"$WORK/verify.out" 2>&1 \
  || { cat "$WORK/verify.out" >&2; fail "the published build's signature does not verify"; }
[ "$(stat -c %a "$HOME/telvo-keys/pack.key")" = 600 ] || fail "the private key is readable by others"

# The guide broken on purpose: the road of a new launcher build (the last
# block that signs one) and of the weekly update (the block that sets a new
# pack_version), with one mistake each, refused by telvo-pack build before
# anything a player can fetch changes.
road="" weekly="" n=1
while [ -f "$WORK/block-$n.sh" ]; do
  ! grep -q '^osslsigncode sign' "$WORK/block-$n.sh" || road=$WORK/block-$n.sh
  ! grep -q '"pack_version": "2025.04"' "$WORK/block-$n.sh" || weekly=$WORK/block-$n.sh
  n=$((n + 1))
done
for b in "$road" "$weekly"; do
  [ -n "$b" ] && grep -q '^telvo-pack build ' "$b" || fail "the guide's new-build or weekly block changed; update this test"
done
served() { (cd "$srv/pack" && find . -type f -print0 | sort -z | xargs -0 sha1sum); }
# What each broken road leaves in src/ is put back for the next.
cp "$srv/src/pack.json" "$WORK/pack.json.good"
cp "$srv/src/TELVO.exe" "$WORK/TELVO.exe.good"
refused() {  # <block> <what> <sed script breaking the block> <part of telvo-pack's message>
  local block=$1
  shift
  sed -e "$2" "$block" >"$WORK/broken.sh"
  ! cmp -s "$block" "$WORK/broken.sh" || fail "$1: the guide changed under this test; update it"
  served >"$WORK/before"
  if (cd "$HOME" && PATH="$WORK/bin:$PATH" bash -euo pipefail "$WORK/broken.sh") >"$WORK/broken.out" 2>&1; then
    fail "$1: published"
  fi
  grep -qF "telvo-pack: " "$WORK/broken.out" && grep -qF -- "$3" "$WORK/broken.out" \
    || { cat "$WORK/broken.out" >&2; fail "$1: not refused by telvo-pack build as expected"; }
  served | diff "$WORK/before" - >&2 || fail "$1: the served folder changed"
  cp "$WORK/pack.json.good" "$srv/src/pack.json"
  cp "$WORK/TELVO.exe.good" "$srv/src/TELVO.exe"
}
refused "$road" "a launcher patched for another address" '/^telvo-patch --key/s|127\.0\.0\.1:[0-9]*/pack/|127.0.0.1:1/pack/|' \
  "not from this pack's"
refused "$road" "an unsigned build for a keyed pack" '/^mv TELVO.signed.exe/i cp build/windows/bin/TELVO.exe TELVO.signed.exe' \
  "carries no Authenticode signature"
refused "$road" "a build whose Authenticode digest is broken" \
  '/^telvo-pack build /i printf X | dd of=TELVO.exe bs=1 seek=1000 conv=notrunc 2>/dev/null' \
  "the Authenticode signature is broken"
refused "$weekly" "no installer in the mirror" \
  '/^telvo-pack build /i sed -i "s/\\"neoforge\\": \\"21.1.77\\"/\\"neoforge\\": \\"21.1.78\\"/" pack.json' \
  "holds no net/neoforged/neoforge/21.1.78/neoforge-21.1.78-installer.jar"
refused "$weekly" "a signing time earlier than the current one" \
  '/^telvo-pack build /i export SOURCE_DATE_EPOCH=$(( $(date +%s) - 86400 ))' "is not later than that of the served"
refused "$weekly" "a signing time far ahead" '/^telvo-pack build /i export SOURCE_DATE_EPOCH=4102444800' \
  "more than a day ahead of this machine's clock"

# The build a player downloads reads the pack, the news and the wiki.
LAUNCHER="$WORK/TELVO.exe"
# (Cut in two steps: head stopping early would kill tail by SIGPIPE.)
tail -c +513 "$srv/pack/TELVO.exe" >"$LAUNCHER"
truncate -s "$(stat -c %s "$TELVO_LAUNCHER")" "$LAUNCHER"
chmod +x "$LAUNCHER"
grep -qx "key: $(cat "$HOME/telvo-keys/pack.pub")" <<<"$("$TELVO_PATCH" --show "$LAUNCHER")" \
  || fail "the published build does not hold the pack key: $("$TELVO_PATCH" --show "$LAUNCHER")"
start_loaded_launcher
[ "$(state_field manifest_error)" = "" ] || fail "manifest error: $(state_field manifest_error)"
[ "$(state_field pack_version)" = 2025.04 ] || fail "pack version: $(state_field pack_version)"
[ "$(state_field news)" = 'Сервер открыт! Заходите через лаунчер.' ] || fail "news: $(state_field news)"
grep -q '^# Добро пожаловать$' <<<"$(api -s "$BASE/api/wiki")" || fail "the guide's wiki is not shown"
api -s -X POST "$BASE/api/quit" >/dev/null
wait_launcher_end
grep -q 'GET /pack/manifest.json.sig HTTP/1.1" 200 .*"TELVO-Launcher/' "$WORK/nginx/access.log" \
  || fail "the launcher did not ask for the signature"
grep -q '"GET /pack/TELVO.exe HTTP/1.1" 200 .*"telvo-pack-check"' "$WORK/nginx/access.log" \
  || fail "the guide's telvo-pack check did not fetch the build for new players"
grep -q '"GET /pack/wiki.md HTTP/1.1" 200 .*"TELVO-Launcher/' "$WORK/nginx/access.log" \
  || fail "the access log does not show the launcher's wiki request: $(cat "$WORK/nginx/access.log")"
