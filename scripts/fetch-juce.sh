#!/usr/bin/env bash
# Fetches JUCE 8.0.6 from Debian 13's source package into $1 (default build/deps/juce).
# apt checks the archive signatures; the archive address comes from this machine's own apt
# configuration and the system's apt set-up is never changed. Either the whole tree appears
# at its final place or nothing does.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
dest="${1:-build/deps/juce}"

if [ -f "$dest/CMakeLists.txt" ] && [ -f "$dest/.kov-complete" ]; then
    exit 0
fi

die() { echo "fetch-juce: $*" >&2; exit 1; }

# The main Debian archive address, from one-line 'deb' entries or deb822 'URIs:' fields.
archive_uri() {
    local files=()
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 1
    {
        # one-line form: deb [options] URI suite components
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]].*/\2/p' "${files[@]}"
        # deb822 form
        sed -n -E 's/^[[:space:]]*URIs:[[:space:]]*([^[:space:]]+).*/\1/p' "${files[@]}"
    } | grep -v -E 'security|snapshot|nodesource|google' | grep -E '/debian/?$' | head -n 1
}

uri="$(archive_uri)" || true
[ -n "${uri:-}" ] || die "no Debian archive address found in the apt configuration"
uri="${uri%/}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/src"
cat > "$work/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main
SRC

apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list"
          -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$work/lists"
          -o "Debug::NoLocking=1")

echo "fetch-juce: reading the Debian 13 source index"
apt-get "${apt_opts[@]}" -qq update >"$work/update.log" 2>&1 \
    || { cat "$work/update.log" >&2; die "apt-get update for the Debian 13 sources failed"; }

echo "fetch-juce: downloading juce $JUCE_VERSION"
( cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$JUCE_VERSION" ) \
    >"$work/source.log" 2>&1 \
    || { cat "$work/source.log" >&2; die "download of juce $JUCE_VERSION failed or did not match its checksums"; }

dsc="$(ls "$work/src"/juce_*.dsc 2>/dev/null | head -n 1)"
[ -n "$dsc" ] || die "the download left no .dsc file"

# dpkg-source re-checks every file against the checksums in the .dsc.
( cd "$work/src" && dpkg-source -x "$(basename "$dsc")" juce ) >"$work/extract.log" 2>&1 \
    || { cat "$work/extract.log" >&2; die "unpacking juce failed (checksum mismatch or damaged archive)"; }
[ -f "$work/src/juce/CMakeLists.txt" ] || die "the unpacked tree has no CMakeLists.txt"

touch "$work/src/juce/.kov-complete"
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/src/juce" "$dest"
echo "fetch-juce: JUCE ready in $dest"
