#!/usr/bin/env bash
# Removes the folders an install made, as scripts/lib/made-folders.sh listed them in RECORD, that
# are empty now (innermost first), and the record; a folder that holds anything stays.
# Usage: scripts/remove-made-folders.sh RECORD
set -euo pipefail
record="$1"
[ -f "$record" ] || exit 0
mapfile -t made < <(LC_ALL=C sort -ru "$record")
rm -f "$record"
for dir in "${made[@]}"; do
    if [ -n "$dir" ] && [ -d "$dir" ] && [ ! -L "$dir" ] && rmdir "$dir" 2> /dev/null; then
        echo "uninstall: removed the empty folder $dir"
    fi
done
