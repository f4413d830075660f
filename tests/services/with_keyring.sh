#!/bin/sh
# Runs COMMAND with a real Secret Service: a keyring daemon of its own, unlocked, on the private session
# bus that dbus-run-session made, in a throw-away home folder.
#   usage: dbus-run-session -- with_keyring.sh COMMAND [ARG...]
set -eu
home=$(mktemp -d)
trap 'kill "$keyring_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
printf 'test-keyring-password' | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
keyring_pid=$!
# Wait until the daemon owns its bus name.
i=0
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i + 1))
  [ "$i" -lt 100 ] || { echo "the keyring daemon did not start" >&2; exit 1; }
  sleep 0.1
done
KORVEL_SECRET_SERVICE=1 "$@"
