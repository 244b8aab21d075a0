#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher binary starts, makes its folders and log, serves the page and
# its files on loopback, refuses foreign requests and quits on request.
. "$(dirname "$0")/lib.sh"
e2e_setup

# The built executable carries the address slot: the marker, then the default
# address padded with '#' to 278 bytes in all.
slot=$(LC_ALL=C grep -a -o -E '@@TELVO_MANIFEST_URL@@[!-"$-~]+#+' "$TELVO_LAUNCHER" | head -1)
[ "${#slot}" -ge 278 ] || fail "no 278-byte address slot in the executable: ${slot:0:60}"

if [ -n "${TELVO_RUNNER:-}" ]; then
  # A GUI executable that needs nothing beyond what every Windows has. Its
  # static imports are known DLLs only, which Windows takes from the system
  # folder whatever lies beside the program; the others (winhttp, bcrypt, …)
  # are delay-loaded from the system folder (system_programs_test).
  file "$TELVO_LAUNCHER" | grep -q 'PE32+ executable (GUI) x86-64' || fail "not a PE32+ GUI executable"
  allowed='^(kernel32|user32|gdi32|shell32|advapi32|ws2_32|msvcrt|ole32|shlwapi|ntdll)\.dll$'
  x86_64-w64-mingw32-objdump -p "$TELVO_LAUNCHER" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | while read -r dll; do
    echo "$dll" | grep -Eq "$allowed" || fail "imports $dll"
  done
  # shell32 would stay loaded for the process's life with what it pulls in
  # (under Wine about 0.9 MiB) for one call the launcher makes itself.
  if x86_64-w64-mingw32-objdump -p "$TELVO_LAUNCHER" | grep -qi 'DLL Name: shell32\.dll'; then
    fail "imports shell32.dll"
  fi
fi

manifest_url="http://127.0.0.1:9/pack/manifest.json"
${TELVO_RUNNER:-} "$TELVO_PATCH" "$LAUNCHER" "$manifest_url" >/dev/null \
  || fail "patching the slot failed"

# No browser: the window falls back to the URL handler, a stand-in that
# records the page's address (and with it the launch key).
start_recorded_launcher
wait_listening

if [ -z "${TELVO_RUNNER:-}" ]; then
  # Started from a terminal, the Linux build says where its page is (the
  # Windows build has no console).
  for _ in $(seq 1 50); do
    [ -s "$WORK/launcher.out" ] && break
    sleep 0.1
  done
  printed=$(cat "$WORK/launcher.out")
  grep -qxE "launcher page: $BASE/#key=[0-9a-f]{32}" <<<"$printed" || fail "standard output: $printed"
  # The printed address is one the player can open: its key opens the API.
  printed_key=${printed##*#key=}
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "X-Telvo-Key: $printed_key" "$BASE/api/state")" = 200 ] \
    || fail "the printed key does not open the API"
fi
[ -d "$DATA/game" ] || fail "no game folder"
[ -d "$DATA/cache" ] || fail "no cache folder"
first=$(head -1 "$DATA/launcher.log")
echo "$first" | grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} TELVO launcher 1\.5\.1, data .*\.telvo, manifest "http://127\.0\.0\.1:9/pack/manifest\.json"$' \
  || fail "first log line: $first"

page=$(probe "$BASE/")
[ "$(probe "$BASE/favicon.ico")" = "$page" ] || fail "unclaimed path is not the page"
case "$page" in "200 text/html; charset=utf-8 "*) ;; *) fail "page: $page" ;; esac
case "$(probe "$BASE/fonts/cinzel.woff")" in "200 font/woff "*) ;; *) fail "font" ;; esac
case "$(probe "$BASE/img/logo.webp")" in "200 image/webp "*) ;; *) fail "image" ;; esac
[ "$(status_of "$BASE/fonts/img/logo.webp")" = 404 ] || fail "/fonts/img/logo.webp"
[ "$(status_of "$BASE/img/cinzel.woff")" = 404 ] || fail "/img/cinzel.woff"
[ "$(status_of --path-as-is "$BASE/img/../../../../etc/passwd")" = 404 ] || fail "climbing path"
[ "$(status_of -H 'Host: evil.example' "$BASE/")" = 403 ] || fail "foreign Host"
[ "$(status_of -H "X-Telvo-Key: $KEY" -H 'Sec-Fetch-Site: cross-site' "$BASE/api/quit")" = 403 ] || fail "cross-site quit"
[ "$(status_of -H "X-Telvo-Key: $KEY" -H 'Origin: http://evil.example' "$BASE/api/quit")" = 403 ] || fail "foreign origin quit"
[ "$(status_of -H 'Sec-Fetch-Site: cross-site' "$BASE/img/logo.webp")" = 403 ] || fail "cross-site image probe"
# Another program on the machine: no key, or a guess.
[ "$(status_of "$BASE/api/quit")" = 403 ] || fail "quit without the key"
# One digit changed (a key that ends in 0 would be itself with a 0 put last).
wrong=${KEY%?}$([ "${KEY: -1}" = 0 ] && echo 1 || echo 0)
[ "$(status_of -H "X-Telvo-Key: $wrong" "$BASE/api/quit")" = 403 ] || fail "quit with a wrong key"
[ "$(status_of -X POST --data '{"nick":"Mallory"}' "$BASE/api/settings")" = 403 ] || fail "settings without the key"
! grep -q Mallory "$DATA/launcher.json" 2>/dev/null || fail "settings written without the key"
kill -0 "$LAUNCHER_PID" || fail "launcher ended on a refused quit"
! grep -qF "$KEY" "$DATA/launcher.log" || fail "the key is in the log"
headers=$(curl -s -D - -o /dev/null "$BASE/" | tr -d '\r')
for h in "X-Frame-Options: DENY" "X-Content-Type-Options: nosniff" "Content-Security-Policy: default-src 'self'"; do
  grep -qiF "$h" <<<"$headers" || fail "page without $h"
done
grep -qiF "Content-Security-Policy: frame-ancestors 'none'" <<<"$(curl -s -D - -o /dev/null "$BASE/api/state" | tr -d '\r')" \
  || fail "refusal without the frame policy"

# The failed first manifest fetch is logged, and the launcher keeps serving.
for _ in $(seq 1 100); do
  grep -q 'не удалось получить список обновлений' "$DATA/launcher.log" && break
  sleep 0.1
done
grep -q 'не удалось получить список обновлений' "$DATA/launcher.log" || fail "manifest failure not logged"

t0=$(date +%s%N)
[ "$(status_of -H "X-Telvo-Key: $KEY" "$BASE/api/quit")" = 200 ] || fail "quit refused"
rc=0
wait "$LAUNCHER_PID" || rc=$?
t1=$(date +%s%N)
LAUNCHER_PID=""
[ "$rc" = 0 ] || fail "exit code $rc"
ms=$(( (t1 - t0) / 1000000 ))
[ "$ms" -ge 200 ] || fail "ended ${ms} ms after quit, before 200 ms"
echo "ok: ended ${ms} ms after /api/quit"
