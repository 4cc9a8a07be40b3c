#!/bin/sh
# with_keyring.sh hands back its command's exit status and leaves nothing in the temporary
# folder, whichever way the command ends.
set -u
script=$(dirname "$0")/with_keyring.sh
tmp=$(mktemp -d)
status=0
TMPDIR="$tmp" "$script" sh -c 'exit 3' || status=$?
if [ "$status" -ne 3 ]; then
    echo "exit status $status, expected 3" >&2
    rm -rf "$tmp"
    exit 1
fi
left=$(ls -A "$tmp")
rm -rf "$tmp"
if [ -n "$left" ]; then
    echo "left behind: $left" >&2
    exit 1
fi
