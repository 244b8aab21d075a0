#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole Play against a signed pack, with the real launcher binary whose
# key was patched in by telvo-patch: the signed manifest is taken and the
# game starts; the same manifest changed after signing is refused at start
# and at Play, before any file it names is asked for. A build patched to
# trust a second key takes a manifest signed by it.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || { echo "skip: no openssl"; exit 77; }
e2e_setup
start_world
use_world_launcher
make_pack_key
${TELVO_RUNNER:-} "$TELVO_PATCH" --key "$PACK_KEY" "$LAUNCHER" >/dev/null || fail "patching the key failed"
set_game_args "--until,$(game_release_file)"
hold_game
publish_signed 1000

start_quiet_launcher
wait_listening
press_play
wait_game_starting
[ "$(cat "$DATA/game/mods/telvo-core.jar")" = "mod bytes" ] || fail "pack file"
[ "$(tr -d '\r\n' <"$DATA/manifest-signed-at" | cut -d' ' -f1)" = 1000 ] || fail "signing time not recorded"
grep -q 'the pack is not signed' "$DATA/launcher.log" && fail "a build with a key said the pack is not signed"
release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "launcher exit code $RC after the game's end"

# One byte changed after signing: the start-up fetch and Play both refuse it.
sed -i 's/"pack_version": "7"/"pack_version": "8"/' "$WORK/manifest.json"
curl -sf --data-binary @"$WORK/manifest.json" "$WORLD_CONTROL/control/manifest" >/dev/null || fail "serving"
rm -f "$DATA/game/mods/telvo-core.jar"
asked=$(world_count manifest)
start_quiet_launcher
wait_listening
for _ in $(seq 100); do [ "$(state_field loading)" = false ] && break; sleep 0.1; done
want="подпись списка обновлений неверна — его могли подменить по дороге. Запуск остановлен: лаунчер не доверяет этому списку обновлений."
[ "$(state_field manifest_error)" = "$want" ] || fail "manifest error: $(state_field manifest_error)"
press_play
for _ in $(seq 100); do [ "$(state_field status.busy)" = false ] && break; sleep 0.1; done
[ "$(state_field status.error)" = "$want" ] || fail "play error: $(state_field status.error)"
[ ! -e "$DATA/game/mods/telvo-core.jar" ] || fail "a file of the refused manifest was fetched"
[ "$(curl -s "$WORLD_CONTROL/counts" | json_field manifest)" -gt "$asked" ] || fail "the manifest was not asked again"
api -s -X POST "$BASE/api/quit" >/dev/null || true
kill "$LAUNCHER_PID" 2>/dev/null || true
wait_launcher_end
echo "ok: signed pack played, tampered one refused"

# While the pack moves to a new key the build trusts two: a manifest signed
# by its second key is taken. Patched back to one other key, it is refused.
other=$(openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkey -pubout -outform DER | base64 -w0)
[ -n "$other" ] || fail "no second key"
${TELVO_RUNNER:-} "$TELVO_PATCH" --key "$other" --next-key "$PACK_KEY" "$LAUNCHER" >/dev/null || fail "patching two keys failed"
shown=$(${TELVO_RUNNER:-} "$TELVO_PATCH" --show "$LAUNCHER" | tr -d '\r')
grep -qx "key: $other" <<<"$shown" && grep -qx "next key: $PACK_KEY" <<<"$shown" || fail "--show: $shown"
publish_signed 2000
for keys in two one; do
  [ "$keys" = one ] && { ${TELVO_RUNNER:-} "$TELVO_PATCH" --key "$other" "$LAUNCHER" >/dev/null || fail "patching one key failed"; }
  start_quiet_launcher
  wait_listening
  for _ in $(seq 100); do [ "$(state_field loading)" = false ] && break; sleep 0.1; done
  error=$(state_field manifest_error)
  case "$keys" in
    two) [ -z "$error" ] || fail "the build that trusts both keys refused: $error" ;;
    one) [ "$error" = "$want" ] || fail "the build that trusts the other key only: $error" ;;
  esac
  api -s -X POST "$BASE/api/quit" >/dev/null || true
  kill "$LAUNCHER_PID" 2>/dev/null || true
  wait_launcher_end
done
echo "ok: a build that trusts two keys takes the second"
