# SPDX-License-Identifier: MIT
# Shared helpers for the end-to-end scripts. The launcher under test is
# $TELVO_LAUNCHER, started through $TELVO_RUNNER (cmake/wine-run for the
# Windows build, empty for the native one).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

e2e_setup() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/telvo-e2e.XXXXXX")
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
  if [ -n "${LAUNCHER_PID:-}" ] && kill -0 "$LAUNCHER_PID" 2>/dev/null; then
    kill "$LAUNCHER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}

# Starts the launcher in the background with the given arguments.
start_launcher() {
  ( cd "$WORK" && exec ${TELVO_RUNNER:-} "$LAUNCHER" "$@" ) >"$WORK/launcher.out" 2>&1 &
  LAUNCHER_PID=$!
}

# Waits until the log names the listener; sets PORT and BASE.
wait_listening() {
  local i
  for i in $(seq 1 300); do
    if [ -f "$DATA/launcher.log" ] && grep -q 'listening on http://127.0.0.1:' "$DATA/launcher.log"; then
      PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$DATA/launcher.log" | head -1 | sed 's/.*://')
      BASE="http://127.0.0.1:$PORT"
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
