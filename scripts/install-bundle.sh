#!/usr/bin/env bash
# Copies a plug-in bundle (a VST3 or LV2 folder, or a CLAP file) to where Linux hosts look, only
# when it changed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/made-folders.sh
. "$(dirname "$0")/lib/made-folders.sh"
src="$1"; dest_dir="$2"
name="$(basename "$src")"
[ -e "$src" ] || { echo "install: $src was not built" >&2; exit 1; }
if [ -e "$dest_dir/$name" ] && diff -rq "$src" "$dest_dir/$name" > /dev/null 2>&1; then
    exit 0
fi
make_folder "$dest_dir"
rm -rf "$dest_dir/$name.tmp"
cp -R "$src" "$dest_dir/$name.tmp"
rm -rf "$dest_dir/$name"
mv "$dest_dir/$name.tmp" "$dest_dir/$name"
echo "install: $dest_dir/$name"
