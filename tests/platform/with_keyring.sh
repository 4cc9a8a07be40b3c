#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked gnome-keyring, in a
# throwaway HOME, so that a test reaches a real Secret Service and leaves nothing behind.
set -eu
root=$(mktemp -d)
# The command runs as a child, not in place of this shell, so that the trap is still here to
# remove the folder when it ends, whichever way.
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$root/home" "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_RUNTIME_DIR="$root/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL 2>/dev/null || true
status=0
dbus-run-session -- sh -c '
    # The password only unlocks the throwaway login keyring made here.
    printf "melodane-test" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    # Wait until the daemon owns the service name, so that no second one is activated.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then echo "gnome-keyring did not start" >&2; exit 1; fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
    exit $status
' sh "$@" || status=$?
exit "$status"
