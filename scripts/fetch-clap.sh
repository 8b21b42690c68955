#!/usr/bin/env bash
# Fetches the CLAP SDK's headers (1.2.6, MIT) into $1 (default build/deps/clap): Debian 13's
# source package qtractor carries them whole under src/clap/include, and nothing else of it is
# unpacked. Beside the headers goes that package's debian/copyright, whose stanza for them the
# packages' copyright file quotes.
# apt checks the archive signatures and the downloaded files' checksums; the archive address
# comes from this machine's own apt configuration and the system's apt set-up is never changed
# (scripts/lib/private-apt.sh). The download is kept beside the tree ($1-source); the tree
# appears whole at its final place or not at all.
set -euo pipefail

QTRACTOR_VERSION="1.5.4-1"
CLAP_VERSION="1.2.6"
dest="${1:-build/deps/clap}"
download="$dest-source"
marker_name=".kov-complete"
wanted="clap $CLAP_VERSION from qtractor $QTRACTOR_VERSION"

die() { echo "fetch-clap: $*" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/private-apt.sh
. "$(dirname "$0")/lib/private-apt.sh"

if [ -f "$dest/include/clap/clap.h" ] && [ "$(cat "$dest/$marker_name" 2>/dev/null)" = "$wanted" ]; then
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

private_apt_fetch_source "$work" qtractor "$QTRACTOR_VERSION" "$download" " for its CLAP headers"

orig="$(ls "$download"/qtractor_*.orig.tar.* | head -n 1)"
debian="$(ls "$download"/qtractor_*.debian.tar.* | head -n 1)"
[ -f "$orig" ] && [ -f "$debian" ] || die "the download in $download is not whole: delete it to download it again"
# The same check dpkg-source makes: each file against the SHA-256 sum the signed .dsc names.
dsc="$(ls "$download"/qtractor_*.dsc | head -n 1)"
for file in "$orig" "$debian"; do
    sum="$(sha256sum < "$file" | cut -d' ' -f1)"
    grep -q "^ $sum [0-9]* $(basename "$file")\$" "$dsc" \
        || die "$(basename "$file") does not match its checksum in $(basename "$dsc"): delete $download to download it again"
done

mkdir -p "$work/tree" "$work/debian"
tar -xf "$orig" -C "$work/tree" --wildcards '*/src/clap/include/*' \
    || die "$(basename "$orig") holds no src/clap/include"
tar -xf "$debian" -C "$work/debian" debian/copyright || die "$(basename "$debian") holds no debian/copyright"
headers="$(ls -d "$work"/tree/*/src/clap/include)"
grep -q "#define CLAP_VERSION_REVISION ${CLAP_VERSION##*.}\$" "$headers/clap/version.h" \
    || die "the headers in qtractor $QTRACTOR_VERSION are not CLAP $CLAP_VERSION"

mkdir -p "$work/clap"
mv "$headers" "$work/clap/include"
mv "$work/debian/debian/copyright" "$work/clap/copyright"
echo "$wanted" > "$work/clap/$marker_name"
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/clap" "$dest"
echo "fetch-clap: CLAP $CLAP_VERSION headers ready in $dest"
