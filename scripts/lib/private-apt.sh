# shellcheck shell=bash
# Sourced by scripts/fetch-juce.sh, scripts/fetch-clap.sh and scripts/sysroot.sh: apt run on a
# sources list and a lists directory of their own inside a work folder, so the system's apt
# set-up is never read for packages nor changed. The archive address is the one this machine's apt uses
# (scripts/debian-archive.sh), so no address is written down; apt checks the archive's
# signatures with Debian's keyring. The script that sources this defines die.

private_apt_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# private_apt_init WORK KINDS SUITE...
# Writes WORK/sources.list, a line of each kind ("deb", "deb-src") for each suite's main
# component, and sets apt_opts, the options that make apt-get use it alone.
private_apt_init() {
    local work="$1" kinds="$2" uri kind suite
    shift 2
    uri="$("$private_apt_scripts/debian-archive.sh")" || die "no Debian archive address found in the apt configuration"
    mkdir -p "$work/lists/partial"
    for kind in $kinds; do
        for suite in "$@"; do
            echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main"
        done
    done > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list"
              -o "Dir::Etc::SourceParts=$work/none"
              -o "Dir::State::Lists=$work/lists"
              -o "Debug::NoLocking=1")
}

# private_apt_update WORK WHAT: reads the indexes; on failure shows apt's log and stops, naming WHAT.
private_apt_update() {
    apt-get "${apt_opts[@]}" -qq update > "$1/update.log" 2>&1 \
        || { cat "$1/update.log" >&2; die "apt-get update for $2 failed"; }
}

# private_apt_fetch_source WORK PACKAGE VERSION DEST WHY: downloads Debian 13's source package
# PACKAGE at VERSION (the .dsc and the files it names, checked by apt) into DEST, once: a DEST
# that holds the package's .dsc already is kept. WHY ends the line that says what it fetches.
private_apt_fetch_source() {
    local work="$1" package="$2" version="$3" dest="$4" why="$5"
    ls "$dest/${package}_"*.dsc > /dev/null 2>&1 && return 0
    private_apt_init "$work" deb-src trixie
    mkdir -p "$work/download"
    echo "$(basename "$0" .sh): reading the Debian 13 source index"
    private_apt_update "$work" "the Debian 13 sources"
    echo "$(basename "$0" .sh): downloading $package $version$why"
    ( cd "$work/download" && apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version" ) \
        >"$work/source.log" 2>&1 \
        || { cat "$work/source.log" >&2; die "download of $package $version failed or did not match its checksums"; }
    ls "$work/download/${package}_"*.dsc > /dev/null 2>&1 || die "the download left no .dsc file"
    mkdir -p "$(dirname "$dest")"
    rm -rf "$dest"
    mv "$work/download" "$dest"
}
