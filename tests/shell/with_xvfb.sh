#!/usr/bin/env bash
# Runs a command under a private X server (1920 x 1080, 24 bits) with its own access cookie. The
# server picks a free display number itself and reports it, so that any number of these can start
# at the same moment, also from several build folders on one machine, without two of them ever
# claiming the same display.
set -euo pipefail
if (($# == 0)); then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/melodane-xvfb.XXXXXX")
server=
cleanup() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server reads every cookie of its -auth file at start, whatever display an entry names; the
# client's entry for the display it got is added once that number is known.
cookie=$(mcookie)
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$XAUTHORITY" \
    3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
display=
read -r display <"$dir/display" || true
if [[ ! "$display" =~ ^[0-9]+$ ]]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=":$display"

status=0
"$@" || status=$?
exit "$status"
