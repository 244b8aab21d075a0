#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole Play for a Windows user named like "Пётр Иванов": the data folder
# lies under a path with Cyrillic letters and a space. Under Wine the test
# brings a prefix of its own whose user has that name, so that APPDATA is
# C:\users\Пётр Иванов\AppData\Roaming; natively APPDATA lies below such a
# folder. Java, the game, NeoForge's installer (given the game folder) and
# the pack are installed there, and the game gets a class path and a library
# path that lead to files that exist.
if [ -n "${TELVO_RUNNER:-}" ]; then
  export USER='Пётр Иванов'
  export WINEPREFIX=${TMPDIR:-/tmp}/telvo-wine-cyrillic-$(id -u)
fi
. "$(dirname "$0")/lib.sh"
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
release_game
wait_launcher_end
[ "$RC" = 0 ] || fail "launcher exit code $RC after the game's end"
[ "$(cat "$DATA/game/mods/telvo-core.jar")" = "mod bytes" ] || fail "pack file"
[ -f "$DATA/game/versions/neoforge-"*/telvo-installed.json ] || fail "NeoForge not recorded as installed"
out=$(tr -d '\r' <"$DATA/game-output.log")
grep -qx 'arg: Steve' <<<"$out" || fail "the game did not get the nickname: $out"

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
  for e in "${entries[@]}"; do
    case "$e" in *"Пётр Иванов"*) ;; *) fail "class path entry outside the profile: $e" ;; esac
    [ -f "$(unix_path "$e")" ] || fail "class path entry missing: $e"
    checked=$((checked + 1))
  done
fi
echo "ok: played from a profile named Пётр Иванов (library path ${libpath:-not given}, $checked class path entries)"
