#!/usr/bin/env bash
# Fetches JUCE 8.0.6 from Debian 13's source package into $1 (default build/deps/juce) and applies
# our patches (patches/juce/series, in order) to the pristine tree.
# apt checks the archive signatures; the archive address comes from this machine's own apt
# configuration and the system's apt set-up is never changed (scripts/lib/private-apt.sh). The
# downloaded source package is kept beside the tree ($1-source), so a changed patch series
# prepares the tree again without a download. Either the whole patched tree appears at its final place or nothing does; its marker
# names the package and every patch in it, so a tree from another series is never taken as ready.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
dest="${1:-build/deps/juce}"
download="$dest-source"
patches="$(cd "$(dirname "$0")/.." && pwd)/patches/juce"
marker_name=".kov-complete"

die() { echo "fetch-juce: $*" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/private-apt.sh
. "$(dirname "$0")/lib/private-apt.sh"

# What the ready tree holds: the package, then each patch of the series with its checksum.
wanted_marker() {
    echo "juce $JUCE_VERSION"
    [ -f "$patches/series" ] || return 0
    local patch
    while read -r patch; do
        case "$patch" in ''|'#'*) continue;; esac
        [ -f "$patches/$patch" ] || die "patches/juce/series names $patch, which is not there"
        echo "$patch $(sha256sum < "$patches/$patch" | cut -d' ' -f1)"
    done < "$patches/series"
}

wanted="$(wanted_marker)"
if [ -f "$dest/CMakeLists.txt" ] && [ "$(cat "$dest/$marker_name" 2>/dev/null)" = "$wanted" ]; then
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The source package, downloaded once: the .dsc and the files it names.
private_apt_fetch_source "$work" juce "$JUCE_VERSION" "$download" ""

dsc="$(ls "$download"/juce_*.dsc | head -n 1)"

# dpkg-source re-checks every file against the checksums in the .dsc.
( cd "$download" && dpkg-source -x "$(basename "$dsc")" "$work/juce" ) >"$work/extract.log" 2>&1 \
    || { cat "$work/extract.log" >&2; die "unpacking juce failed (checksum mismatch or damaged archive): delete $download to download it again"; }
[ -f "$work/juce/CMakeLists.txt" ] || die "the unpacked tree has no CMakeLists.txt"

# Our patches, in the series' order; one that no longer applies stops everything.
while read -r entry; do
    patch_name="${entry%% *}"
    [ "$patch_name" = "juce" ] && continue
    if ! patch -d "$work/juce" -p1 --dry-run --batch --forward --silent < "$patches/$patch_name" > "$work/patch.log" 2>&1; then
        cat "$work/patch.log" >&2
        die "patches/juce/$patch_name no longer applies to juce $JUCE_VERSION"
    fi
    patch -d "$work/juce" -p1 --batch --forward --silent --no-backup-if-mismatch < "$patches/$patch_name" > /dev/null
    echo "fetch-juce: applied $patch_name"
done <<< "$wanted"

printf '%s\n' "$wanted" > "$work/juce/$marker_name"
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/juce" "$dest"
echo "fetch-juce: JUCE ready in $dest"
