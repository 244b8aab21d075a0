# SPDX-License-Identifier: MIT
# Shared helpers for the end-to-end scripts. The launcher under test is
# $TELVO_LAUNCHER, started through $TELVO_RUNNER (cmake/wine-run for the
# Windows build, empty for the native one).
set -euo pipefail
# grep -q stops at its first match; with pipefail a writer still writing
# the rest of a many-line text then dies of SIGPIPE and the check fails
# now and then. Such texts go to grep as a here-string instead.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Under Wine the script runs again as a child whose output goes to a file,
# printed here when it ends. A Wine program that this test started may boot
# the prefix, and Wine's server and services then keep the standard output
# they were started with until the prefix is idle: never the test runner's
# pipe, which it waits on.
if [ -n "${TELVO_RUNNER:-}" ] && [ -z "${TELVO_E2E_INNER:-}" ]; then
  e2e_out=$(mktemp "${TMPDIR:-/tmp}/telvo-e2e-out.XXXXXX")
  e2e_rc=0
  TELVO_E2E_INNER=1 "$BASH" "$0" "$@" >"$e2e_out" 2>&1 </dev/null || e2e_rc=$?
  cat "$e2e_out"
  rm -f "$e2e_out"
  exit "$e2e_rc"
fi

# A Wine prefix for this test alone, given before e2e_setup: everything that
# runs in it is ended with the test (wineserver -k).
own_wine_prefix() {
  export WINEPREFIX=$1
  OWN_WINE_PREFIX=1
}

e2e_setup() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/telvo-e2e.XXXXXX")
  # Every process this test starts carries its folder in its environment
  # (Wine hands it on to the programs it runs), so the clean-up finds them
  # all, whoever started them, and tests/e2e/leftovers finds any it missed.
  export TELVO_E2E_RUN=$WORK
  trap 'e2e_cleanup' EXIT
  if [ -n "${TELVO_RUNNER:-}" ]; then
    export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/telvo-wine-$(id -u)}
    # Creates the prefix on first use.
    "$TELVO_RUNNER" cmd /c exit >/dev/null 2>&1 || true
    local user_dir
    user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -1)
    [ -n "$user_dir" ] || fail "no roaming folder in $WINEPREFIX"
    DATA="$user_dir/.telvo"
  else
    export APPDATA="$WORK/roaming"
    mkdir -p "$APPDATA"
    DATA="$APPDATA/.telvo"
  fi
  rm -rf "$DATA"
  # A copy of the launcher, so that patching its slot leaves the build alone.
  LAUNCHER="$WORK/$(basename "$TELVO_LAUNCHER")"
  cp "$TELVO_LAUNCHER" "$LAUNCHER"
  LAUNCHER_PID=""
}

e2e_cleanup() {
  [ -n "${WORLD_PID:-}" ] && kill "$WORLD_PID" 2>/dev/null || true
  if [ -n "${LAUNCHER_PID:-}" ] && kill -0 "$LAUNCHER_PID" 2>/dev/null; then
    kill "$LAUNCHER_PID" 2>/dev/null || true
  fi
  end_started_processes
  rm -rf "$WORK"
}

# Ends what this test started and left running: the launcher's children
# (games, browsers, folder windows), the world, servers. In a Wine prefix
# of the test's own that is everything in it; in the shared one, the
# programs marked with this test's folder, but not Wine's own server and
# services, which other tests' programs use at the same time and which end
# by themselves once the prefix is idle.
end_started_processes() {
  [ -n "${TELVO_E2E_RUN:-}" ] || return 0
  if [ -n "${TELVO_RUNNER:-}" ] && [ -n "${OWN_WINE_PREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  local pid
  for pid in $(tests_processes "$TELVO_E2E_RUN"); do
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    [ -n "${TELVO_RUNNER:-}" ] && wine_service "$pid" && continue
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# The processes whose environment holds TELVO_E2E_RUN=$1 (any value when $1
# is empty), one id a line.
tests_processes() {
  local p
  for p in /proc/[0-9]*; do
    if [ -n "$1" ]; then
      grep -qzxF "TELVO_E2E_RUN=$1" "$p/environ" 2>/dev/null || continue
    else
      grep -qz '^TELVO_E2E_RUN=' "$p/environ" 2>/dev/null || continue
    fi
    echo "${p#/proc/}"
  done
}

# Whether process $1 is Wine's server or one of the services it starts with
# a prefix.
wine_service() {
  local cmd
  cmd=$({ tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null) || return 1
  case "$cmd" in
    */wineserver*|*'\system32\services.exe'*|*'\system32\winedevice.exe'*|*'\system32\plugplay.exe'*| \
      *'\system32\svchost.exe'*|*'\system32\rpcss.exe'*|*'\system32\explorer.exe /desktop'*| \
      *'\system32\conhost.exe'*) return 0 ;;
  esac
  return 1
}

# Starts the launcher in the background with the given arguments.
start_launcher() {
  ( cd "$WORK" && exec ${TELVO_RUNNER:-} "$LAUNCHER" "$@" ) >"$WORK/launcher.out" 2>&1 &
  LAUNCHER_PID=$!
}

# A folder with a stand-in for the system's URL handler that records the
# address it was given in $WORK/opened-url: the page's address carries the
# launch key, which the tests need as the page does. Under Wine the host's
# handler is what the system's handler calls in the end.
recording_url_handler() {
  mkdir -p "$WORK/no-browsers"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/opened-url"\n' "$WORK" >"$WORK/no-browsers/xdg-open"
  chmod +x "$WORK/no-browsers/xdg-open"
  rm -f "$WORK/opened-url"
}

# Starts the launcher with the recording URL handler and no browser.
start_recorded_launcher() {
  recording_url_handler
  if [ -n "${TELVO_RUNNER:-}" ]; then
    PATH="$WORK/no-browsers:$PATH" start_launcher "$@"
  else
    PATH="$WORK/no-browsers" start_launcher "$@"
  fi
}

# Waits until the URL handler got the page's address; sets KEY from its
# "#key=" fragment.
wait_key() {
  local i
  # A minute: the first start of the system's URL handler in a fresh Wine
  # prefix, while other tests load the machine, can take half of it.
  for i in $(seq 1 600); do
    if [ -s "$WORK/opened-url" ]; then
      KEY=$(sed -n 's/.*#key=\([0-9a-f]*\)$/\1/p' "$WORK/opened-url")
      [ -n "$KEY" ] || fail "no key in the page address: $(cat "$WORK/opened-url")"
      return 0
    fi
    sleep 0.1
  done
  fail "the page address never reached the URL handler"
}

# curl with the launch key, as the page asks.
api() { curl -H "X-Telvo-Key: $KEY" "$@"; }

# Waits until the log names the listener; sets PORT and BASE.
wait_listening() {
  local i
  for i in $(seq 1 300); do
    if [ -f "$DATA/launcher.log" ] && grep -q 'listening on http://127.0.0.1:' "$DATA/launcher.log"; then
      PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$DATA/launcher.log" | head -1 | sed 's/.*://')
      BASE="http://127.0.0.1:$PORT"
      [ -e "$WORK/no-browsers/xdg-open" ] && wait_key
      return 0
    fi
    kill -0 "$LAUNCHER_PID" 2>/dev/null || { cat "$WORK/launcher.out" >&2; fail "launcher ended before listening"; }
    sleep 0.1
  done
  fail "launcher did not start listening"
}

# Prints "<status> <content type> <body sha1>" for a GET.
probe() {
  curl -s -o "$WORK/body" -w '%{http_code} %{content_type}' "$@"
  printf ' %s\n' "$(sha1sum <"$WORK/body" | cut -c1-40)"
}

status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

# Serves the folder $1 over plain HTTP on a free loopback port (PORT_SERVED),
# stopped by the cleanup with the rest, and waits until $2 below it answers.
serve_folder() {
  PORT_SERVED=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$PORT_SERVED" --bind 127.0.0.1 --directory "$1" >"$WORK/server.log" 2>&1 &
  WORLD_PID=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT_SERVED/$2" && return 0
    sleep 0.1
  done
  fail "the static server did not answer"
}

# ---- A fake world for plays (the launcher's end-to-end build) ----

# Starts the fake world in the background and loads its addresses
# (WORLD_MANIFEST, WORLD_CONTROL, WORLD_LAUNCHER_URL, TELVO_WORLD_*).
start_world() {
  local args=(--out "$WORK/world.env")
  if [ -n "${TELVO_RUNNER:-}" ]; then
    args+=(--stand-in "$TELVO_STAND_IN_JAVA")
  else
    args+=(--java "$TELVO_E2E_JAVA" --installer-class "$TELVO_E2E_INSTALLER_CLASS" --game-jar "$TELVO_E2E_GAME_JAR")
  fi
  ${TELVO_RUNNER:-} "$TELVO_FAKE_WORLD" "${args[@]}" >"$WORK/world.out" 2>&1 &
  WORLD_PID=$!
  local i
  for i in $(seq 1 300); do
    [ -f "$WORK/world.env" ] && break
    kill -0 "$WORLD_PID" 2>/dev/null || { cat "$WORK/world.out" >&2; fail "the fake world ended"; }
    sleep 0.1
  done
  [ -f "$WORK/world.env" ] || fail "the fake world did not start"
  # shellcheck disable=SC1091
  . "$WORK/world.env"
  export TELVO_WORLD_MINUTE_MS=${TELVO_WORLD_MINUTE_MS:-300}
}

stop_world() {
  [ -n "${WORLD_PID:-}" ] && kill "$WORLD_PID" 2>/dev/null || true
  WORLD_PID=""
}

# The launcher's end-to-end build, patched with the world's manifest.
use_world_launcher() {
  TELVO_LAUNCHER=$TELVO_WORLD_LAUNCHER
  LAUNCHER="$WORK/$(basename "$TELVO_LAUNCHER")"
  cp "$TELVO_LAUNCHER" "$LAUNCHER"
  ${TELVO_RUNNER:-} "$TELVO_PATCH" "$LAUNCHER" "$WORLD_MANIFEST" >/dev/null || fail "patching the slot failed"
}

# Starts the launcher with no browser to show (the test polls the state
# itself, which keeps the watchdog content), after the last run's log is gone.
start_quiet_launcher() {
  rm -f "$DATA/launcher.log"
  start_recorded_launcher "$@"
}

# Patches the launcher with a manifest address, starts it quietly and waits
# until its first manifest fetch has ended (loaded or failed).
start_launcher_on() {
  ${TELVO_RUNNER:-} "$TELVO_PATCH" "$LAUNCHER" "$1" >/dev/null || fail "patching the slot failed"
  start_loaded_launcher
}

# Starts $LAUNCHER as it is, quietly, and waits until its first manifest
# fetch has ended.
start_loaded_launcher() {
  start_quiet_launcher
  wait_listening
  for _ in $(seq 100); do
    [ "$(state_field loading)" = false ] && break
    sleep 0.1
  done
}

# One value of a JSON document by a dotted path, e.g. status.stage.
json_field() { python3 -c 'import json,sys
v=json.load(sys.stdin)
for k in sys.argv[1].split("."): v=v[k]
print(json.dumps(v) if isinstance(v,(bool,dict,list)) or v is None else v)' "$1"; }

state_field() { api -s "$BASE/api/state" | json_field "$1"; }
world_count() { curl -s "$WORLD_CONTROL/counts" | json_field "$1"; }

press_play() {
  local reply
  reply=$(api -s -X POST --data "{\"nick\":\"${1:-Steve}\",\"ram\":2048,\"autojoin\":true,\"lite\":false}" "$BASE/api/play")
  [ "$reply" = ok ] || fail "play refused: $reply"
}

# Polls the state until the game is starting; fails on an error.
wait_game_starting() {
  local i st
  for i in $(seq 1 1200); do
    # busy, done, error present, stage: one line, one process per poll.
    st=$(api -s "$BASE/api/state" | python3 -c 'import json,sys
try:
    s=json.load(sys.stdin)["status"]
except Exception:
    sys.exit()
print(s["busy"], s["done"], bool(s["error"]), s["stage"])
print(s["error"], file=sys.stderr)' 2>"$WORK/state-error" || true)
    case "$st" in
      "True True False Игра запускается. Окно Minecraft появится через минуту.") return 0 ;;
      "True True"*) fail "done with: $st" ;;
      "False "*" True "*) fail "play failed: $(cat "$WORK/state-error")" ;;
    esac
    sleep 0.2
  done
  fail "the game did not start in time"
}

# A file that the stand-in game waits for before it ends, as the game sees
# it (a Windows path under Wine); release_game lets it go.
game_release_file() {
  if [ -n "${TELVO_RUNNER:-}" ]; then winepath -w "$WORK/release-game" 2>/dev/null; else echo "$WORK/release-game"; fi
}
release_game() { touch "$WORK/release-game"; }
# The loader's game arguments for the next installation, comma-separated.
set_game_args() {
  curl -s "$WORLD_CONTROL/control/game-args?args=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")" >/dev/null
}
hold_game() { rm -f "$WORK/release-game"; }

# The world, its launcher and a game that waits for release_game; then a
# Play until the game is starting.
play_held_game() {
  start_world
  use_world_launcher
  set_game_args "--until,$(game_release_file)"
  hold_game
  start_quiet_launcher
  wait_listening
  press_play
  wait_game_starting
}

# Waits for the launcher started by start_launcher to end; sets RC.
wait_launcher_end() {
  RC=0
  wait "$LAUNCHER_PID" || RC=$?
  LAUNCHER_PID=""
}

# ---- The operators' guide's nginx block ----

# A free loopback port.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts nginx in the background with the server block of docs/operators.md
# as printed there, listening on 127.0.0.1:<port> with <root> in place of
# /srv/telvo and its access log in $WORK/nginx/access.log; waits until it
# answers. Sets WORLD_PID (stopped by the cleanup).
start_guide_nginx() {
  local port=$1 root=$2 nginx mime="" repo
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  chmod 755 "$WORK"  # nginx started by root reads as nobody
  awk '/^```nginx$/ { on = 1; next } /^```$/ { on = 0 } on' "$repo/docs/operators.md" >"$WORK/block.conf"
  grep -q 'listen 8100;' "$WORK/block.conf" && grep -q 'root /srv/telvo;' "$WORK/block.conf" \
    && grep -q 'access_log /var/log/nginx/telvo-pack.access.log;' "$WORK/block.conf" \
    || fail "the guide's nginx block changed its listen, root or access_log line; update tests/e2e/lib.sh"
  mkdir -p "$WORK/nginx/tmp"
  sed -i -e "s|listen 8100;|listen 127.0.0.1:$port;|" -e "s|root /srv/telvo;|root $root;|" \
    -e "s|access_log /var/log/nginx/telvo-pack.access.log;|access_log $WORK/nginx/access.log;|" "$WORK/block.conf"
  [ -f /etc/nginx/mime.types ] && mime="include /etc/nginx/mime.types;"
  cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
  $mime
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  $(cat "$WORK/block.conf")
}
CONF
  "$nginx" -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
  WORLD_PID=$!
  for _ in $(seq 100); do
    [ "$(status_of "http://127.0.0.1:$port/")" = 404 ] && return 0
    kill -0 "$WORLD_PID" 2>/dev/null || { cat "$WORK/nginx/error.log" >&2; fail "nginx ended"; }
    sleep 0.1
  done
  fail "nginx did not answer"
}

# The value of one response header of a GET, without its line end.
header_of() { curl -s -D - -o /dev/null "$2" | tr -d '\r' | sed -n "s/^$1: //Ip" | head -1; }

# ---- Signed packs ----

# A new signing key in $WORK/pack-key.pem; sets PACK_KEY to its public line
# (what telvo-pack keygen prints: base64 of the SubjectPublicKeyInfo).
make_pack_key() {
  openssl ecparam -name prime256v1 -genkey -noout -out "$WORK/pack-key.pem" 2>/dev/null || fail "openssl ecparam"
  PACK_KEY=$(openssl pkey -in "$WORK/pack-key.pem" -pubout -outform DER | base64 -w0)
}

# The 64-byte signature (r and s) of a file, by the key in $WORK/pack-key.pem.
sign_file() {
  openssl dgst -sha256 -sign "$WORK/pack-key.pem" "$1" | python3 -c 'import sys
d=sys.stdin.buffer.read()
assert d[0]==0x30
i=2 if d[1]<0x80 else 3
out=b""
for _ in range(2):
    assert d[i]==2
    n=d[i+1]; v=d[i+2:i+2+n]; i+=2+n
    out+=v.lstrip(b"\0").rjust(32,b"\0")
sys.stdout.buffer.write(out)'
}

# Serves the world's manifest as telvo-pack build --key writes it: with the
# installer's digest and signing time $1, and its signature beside it.
publish_signed() {
  local installer
  installer=$(curl -sf "$TELVO_WORLD_MAVEN/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.sha1") \
    || fail "no installer digest in the world"
  curl -sf "$WORLD_MANIFEST" | python3 -c 'import json,sys
m=json.load(sys.stdin)
m["neoforge_installer_sha1"]=sys.argv[1][:40]
m["signed_at"]=int(sys.argv[2])
sys.stdout.write(json.dumps(m, indent=2)+"\n")' "$installer" "$1" >"$WORK/manifest.json" || fail "no manifest"
  sign_file "$WORK/manifest.json" >"$WORK/manifest.json.sig"
  curl -sf --data-binary @"$WORK/manifest.json" "$WORLD_CONTROL/control/manifest" >/dev/null || fail "serving the manifest"
  curl -sf --data-binary @"$WORK/manifest.json.sig" "$WORLD_CONTROL/control/manifest-sig" >/dev/null \
    || fail "serving the signature"
}

# ---- Kills (the native launcher only) ----

# Starts the launcher quietly as the leader of a process group of its own, so
# that one kill reaches it and its children (the installer, the game).
start_group_launcher() {
  rm -f "$DATA/launcher.log"
  recording_url_handler
  # Under Wine the runner needs the rest of PATH; the system's URL handler
  # still finds the recording one first.
  local path=$WORK/no-browsers
  [ -z "${TELVO_RUNNER:-}" ] || path="$WORK/no-browsers:$PATH"
  ( cd "$WORK" && PATH="$path" exec /usr/bin/setsid ${TELVO_RUNNER:-} "$LAUNCHER" "$@" ) >"$WORK/launcher.out" 2>&1 &
  LAUNCHER_PID=$!
}

# SIGKILL to the launcher and all its children.
kill_group() {
  kill -KILL -- "-$LAUNCHER_PID" 2>/dev/null || true
  wait "$LAUNCHER_PID" 2>/dev/null || true
  LAUNCHER_PID=""
}

# The play step the last launcher was in, by its log: java, game, loader,
# pack, launch, or none.
play_step() {
  local last
  last=$(grep -oE 'play: (java|minecraft|neoforge|pack)|launch: ' "$DATA/launcher.log" 2>/dev/null | tail -1)
  case "$last" in
    "play: java") echo java ;; "play: minecraft") echo game ;; "play: neoforge") echo loader ;;
    "play: pack") echo pack ;; "launch: ") echo launch ;; *) echo none ;;
  esac
}

# After the kills: one play completes, a second one asks nothing outside (so
# every file the launcher checks is whole), and no part or temporary file,
# no unfinished runtime, is left; the settings and the token file parse.
complete_after_kills() {
  set_game_args "--until,$(game_release_file)"
  hold_game
  start_group_launcher
  wait_listening
  press_play
  wait_game_starting
  sleep 3.5  # the start-up clean-up runs 3 s after the start
  release_game
  wait "$LAUNCHER_PID" || fail "the completing play ended with $?"
  LAUNCHER_PID=""
  local outside
  outside=$(world_count outside)
  hold_game
  start_group_launcher
  wait_listening
  press_play
  wait_game_starting
  release_game
  wait "$LAUNCHER_PID" || fail "the second play ended with $?"
  LAUNCHER_PID=""
  [ "$(world_count outside)" = "$outside" ] || fail "the play after the kills was not whole: it asked outside again"
  local left
  left=$(find "$DATA" \( -name '*.part' -o -name '*.tmp' \) | head -5)
  [ -z "$left" ] || fail "left over: $left"
  python3 -c 'import json,sys; [json.load(open(f)) for f in sys.argv[1:]]' "$DATA/launcher.json" "$DATA/skin-tokens.json" \
    || fail "launcher.json or skin-tokens.json does not parse"
}
