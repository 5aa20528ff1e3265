#!/bin/sh
# Runs a command inside a private D-Bus session whose secret service is a new, unlocked
# gnome-keyring, with HOME and the XDG folders in a scratch folder that goes when it ends:
# the desktop's real secret store, without touching the user's own.
#   private-keyring-session.sh COMMAND [ARGUMENT...]
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is not installed (scripts/setup installs it)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvic-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
for folder in home config data cache runtime; do
    mkdir -m 700 "$scratch/$folder"
done
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# The keyring is created unlocked with this throw-away password; it holds only what the command writes.
status=0
dbus-run-session -- sh -c '
    printf %s halvic-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || {
        echo "private-keyring-session.sh: gnome-keyring-daemon did not start" >&2
        exit 1
    }
    exec "$@"' sh "$@" || status=$?
exit "$status"
