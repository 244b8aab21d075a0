#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole Play for a Windows user named like "Пётр Иванов": the data folder
# lies under a path with Cyrillic letters and a space. Under Wine the test
# brings a prefix of its own whose user has that name, so that APPDATA is
# C:\users\Пётр Иванов\AppData\Roaming, on a system whose ANSI code page is
# 1252 (an English-language Windows), which has no Cyrillic letters. The
# stand-in Java reads its command line in that code page, as java.exe does,
# and fails like Java when a path it was given is not there; so the play
# passes only when every path reaches Java in a form it can read.
# Natively APPDATA lies below such a folder and Java gets the bytes as they
# are. Java, the game, NeoForge's installer (given the game folder) and the
# pack are installed there, and the game gets a class path and a library
# path that lead to files that exist.
. "$(dirname "$0")/lib.sh"
if [ -n "${TELVO_RUNNER:-}" ]; then
  export USER='Пётр Иванов'
  # UTF-8 file names on the Linux side, code page 1252 on the Windows side.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  own_wine_prefix "${TMPDIR:-/tmp}/telvo-wine-cyrillic-$(id -u)"
fi
e2e_setup
if [ -z "${TELVO_RUNNER:-}" ]; then
  export APPDATA="$WORK/Пётр Иванов/AppData/Roaming"
  mkdir -p "$APPDATA"
  DATA="$APPDATA/.telvo"
fi
case "$DATA" in *"/Пётр Иванов/"*) ;; *) fail "the data folder is not under the user's name: $DATA" ;; esac

# A path the game was given, as this script sees it.
unix_path() {
  if [ -n "${TELVO_RUNNER:-}" ]; then winepath -u "$1" 2>/dev/null; else printf '%s\n' "$1"; fi
}

play_held_game
# The game has started once it prints its arguments; a stand-in Java that
# could not find a path fails at once, which the launcher shows.
for _ in $(seq 150); do
  grep -q '^arg: ' "$DATA/game-output.log" 2>/dev/null && break
  err=$(state_field status.error)
  [ -z "$err" ] || fail "the game did not start: $err"
  sleep 0.2
done
out=$(tr -d '\r' <"$DATA/game-output.log")
grep -qx 'arg: Steve' <<<"$out" || fail "the game did not get the nickname: $out"
release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "launcher exit code $RC after the game's end"
[ "$(cat "$DATA/game/mods/telvo-core.jar")" = "mod bytes" ] || fail "pack file"
[ -f "$DATA/game/versions/neoforge-"*/telvo-installed.json ] || fail "NeoForge not recorded as installed"

if [ -n "${TELVO_RUNNER:-}" ]; then
  # Java's side of it: the code page it read its arguments in, for the
  # installer's run and the game's.
  for log in neoforge-install.log game-output.log; do
    acp=$(tr -d '\r' <"$DATA/$log" | sed -n 's/^acp: //p' | head -1)
    [ "$acp" = 1252 ] || fail "Java read its arguments in code page '${acp:-none}' ($log), not 1252"
  done
fi

# The stand-in Java (Wine) prints the JVM's arguments, class path included;
# the real one (Linux) prints only the options it was started with.
libpath=$(sed -n 's/^jvm: -Djava.library.path=//p' <<<"$out")
if [ -n "$libpath" ]; then
  [ -d "$(unix_path "$libpath")" ] || fail "the library path does not exist: $libpath"
fi
cp=$(grep -A1 -x 'jvm: -cp' <<<"$out" | sed -n '2s/^jvm: //p' || true)
[ -n "$cp" ] || [ -z "${TELVO_RUNNER:-}" ] || fail "no class path: $out"
checked=0
if [ -n "$cp" ]; then
  sep=':'
  [ -n "${TELVO_RUNNER:-}" ] && sep=';'
  IFS="$sep" read -r -a entries <<<"$cp"
  data=$(realpath "$DATA")
  for e in "${entries[@]}"; do
    file=$(realpath -m "$(unix_path "$e")")
    case "$file" in "$data"/*) ;; *) fail "class path entry outside the data folder: $e ($file)" ;; esac
    [ -f "$file" ] || fail "class path entry missing: $e"
    # Only the account's folder is shortened: the jars keep their names,
    # by which the loader tells them apart.
    [ "${e##*\\}" = "${file##*/}" ] || [ -z "${TELVO_RUNNER:-}" ] || fail "class path entry renamed: $e"
    checked=$((checked + 1))
  done
fi
echo "ok: played from a profile named Пётр Иванов (library path ${libpath:-not given}, $checked class path entries)"
