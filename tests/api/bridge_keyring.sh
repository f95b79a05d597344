#!/bin/sh
# The bridge's token in a real Secret Service: runs the keyring test of the api tests under this
# session bus with a fresh unlocked keyring, then finds the stored token with secret-tool.
# Usage (under dbus-run-session): bridge_keyring.sh <tolvenar_api_test>
set -eu
test_exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A password on standard input creates and unlocks the default (login) keyring.
eval "$(printf 'tv-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
TV_KEYRING_TOKEN_FILE="$work/token" "$test_exe" --gtest_filter='BridgeKeyring.*' --gtest_brief=1
found=$(secret-tool lookup service app.tolvenar.doraduza.api account mcp-stdio)
if [ -z "$found" ] || [ "$found" != "$(cat "$work/token")" ]; then
  echo "secret-tool found '$found', the bridge stored '$(cat "$work/token")'" >&2
  exit 1
fi
echo "token found by secret-tool"
