#!/bin/sh
# melodane-cli runs the start-up steps that need no window before its command: on a fresh profile
# the database is open and the configuration in place; an unusable data folder ends it with 101.
set -eu
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data"

answer="$("$cli" query '{"sql":"SELECT 1"}' | tail -n 1)"
case "$answer" in
    '{"err":"ok",'*) ;;
    *) echo "query without an open database: $answer"; exit 1 ;;
esac
test -f "$XDG_DATA_HOME/Tessaro.Melodane/config/config.json" || { echo "no configuration"; exit 1; }

touch "$work/file"
code=0
XDG_DATA_HOME="$work/file" "$cli" query '{"sql":"SELECT 1"}' >/dev/null 2>&1 || code=$?
test "$code" = 101 || { echo "unusable data folder ended with $code"; exit 1; }
