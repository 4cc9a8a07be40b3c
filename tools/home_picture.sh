#!/usr/bin/env bash
# Brings the README's picture of the home page up to date from the one a test run saved: only
# when their pixels differ, and then written without the time stamps ImageMagick adds, so that a
# run on unchanged pages leaves the tree as it found it and a change of the page shows as a diff.
set -euo pipefail
if (($# != 2)); then
    echo "usage: $0 SAVED.png TRACKED.png" >&2
    exit 2
fi
saved=$1
tracked=$2
if [[ -f "$tracked" ]]; then
    # The count of differing pixels; pictures of different sizes answer an error text instead.
    # The web view paints the page's soft background a level or two apart from run to run, so a
    # pixel counts as changed only when it is more than 2 % away; a change of the page itself
    # (a text, a colour, a layout) is far beyond that.
    differing=$(compare -metric AE -fuzz 2% "$saved" "$tracked" null: 2>&1) || true
    [[ "$differing" == 0 ]] && exit 0
fi
mkdir -p "$(dirname "$tracked")"
convert "$saved" -define png:exclude-chunks=date,time "$tracked"
