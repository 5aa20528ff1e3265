#!/bin/sh
# Runs a command against Evolution Data Server of its own: a private D-Bus session (which starts
# the calendar services on demand) and scratch XDG folders, so the user's calendars are never seen.
set -eu
scratch=$(mktemp -d /tmp/halvic-eds.XXXXXX)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT INT TERM
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
