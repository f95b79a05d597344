#!/bin/sh
# Runs a command inside its own session bus with an unlocked gnome-keyring on a temporary HOME:
#   dbus-run-session -- tests/with_keyring.sh <command> …
# The keyring daemon ends with the session bus.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test' | gnome-keyring-daemon --unlock --components=secrets)"
eval "$(gnome-keyring-daemon --start --components=secrets)"
export TV_KEYRING=1
"$@"
