#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The operators' order for a code-signed executable: patch the address and
# the pack key, then sign (osslsigncode, a self-signed test certificate).
# The signature verifies, the signed file still finds its address and key,
# and telvo-patch refuses the signed file unless told to strip the signature.
. "$(dirname "$0")/lib.sh"
[ -n "${TELVO_RUNNER:-}" ] || { echo "skip: Authenticode signs the Windows executable only"; exit 77; }
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || { echo "skip: no osslsigncode"; exit 77; }
e2e_setup
start_world
make_pack_key
"$TELVO_RUNNER" "$TELVO_PATCH" --key "$PACK_KEY" "$LAUNCHER" "$WORLD_MANIFEST" >/dev/null || fail "patching failed"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/cert.key" -out "$WORK/cert.pem" -days 2 \
  -subj "/CN=TELVO test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "no test certificate"
osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/cert.key" -n "TELVO Launcher" \
  -in "$LAUNCHER" -out "$WORK/signed.exe" >"$WORK/sign.out" 2>&1 || { cat "$WORK/sign.out" >&2; fail "signing failed"; }
osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/signed.exe" >"$WORK/verify.out" 2>&1 \
  || { cat "$WORK/verify.out" >&2; fail "the signature does not verify"; }

# --show says signed only while the signature covers the file's bytes: one
# byte changed after signing, and it says broken and fails.
"$TELVO_RUNNER" "$TELVO_PATCH" --show "$WORK/signed.exe" >"$WORK/show.out" 2>&1 || { cat "$WORK/show.out" >&2; fail "--show failed"; }
grep -q "^signed: yes" "$WORK/show.out" || fail "the signed build is not shown as signed: $(cat "$WORK/show.out")"
cp "$WORK/signed.exe" "$WORK/broken.exe"
printf X | dd of="$WORK/broken.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if "$TELVO_RUNNER" "$TELVO_PATCH" --show "$WORK/broken.exe" >"$WORK/show.out" 2>&1; then
  fail "--show passed a build changed after signing: $(cat "$WORK/show.out")"
fi
grep -q "^signed: broken (the file changed after it was signed" "$WORK/show.out" || fail "--show: $(cat "$WORK/show.out")"

# Patching the signed file is refused and changes nothing.
before=$(sha1sum <"$WORK/signed.exe")
if "$TELVO_RUNNER" "$TELVO_PATCH" "$WORK/signed.exe" http://127.0.0.1:9/other.json >"$WORK/patch.out" 2>&1; then
  fail "telvo-patch patched a signed executable"
fi
grep -q "already signed" "$WORK/patch.out" || fail "refusal: $(cat "$WORK/patch.out")"
[ "$(sha1sum <"$WORK/signed.exe")" = "$before" ] || fail "the refused file changed"

# The signed build reads its address and key: it asks the world for the
# manifest and its signature, and refuses the world's unsigned manifest.
cp "$WORK/signed.exe" "$LAUNCHER"
start_quiet_launcher
wait_listening
for _ in $(seq 100); do [ "$(state_field loading)" = false ] && break; sleep 0.1; done
want="не удалось получить подпись списка обновлений (HTTP 404: $WORLD_MANIFEST.sig). Запуск остановлен: лаунчер не доверяет этому списку обновлений."
[ "$(state_field manifest_error)" = "$want" ] || fail "manifest error: $(state_field manifest_error)"
api -s -X POST "$BASE/api/quit" >/dev/null || true
wait_launcher_end

# Told to strip, it patches; the file is then unsigned, ready to be signed again.
"$TELVO_RUNNER" "$TELVO_PATCH" --strip-signature "$WORK/signed.exe" http://127.0.0.1:9/other.json >/dev/null \
  || fail "--strip-signature did not patch"
if osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/signed.exe" >/dev/null 2>&1; then
  fail "a stripped file still verifies"
fi
echo "ok: patched, signed, verified; a signed file is not patched"
