# shellcheck shell=bash
# Sourced by the install scripts `make` runs: makes a folder with its missing parents and, when
# KOV_INSTALL_RECORD names a file, adds each folder it made there, so that `make uninstall`
# removes them again once they are empty (scripts/remove-made-folders.sh), as install.sh does.

# The folders `mkdir -p` would make for $1, outermost first, as absolute paths.
missing_folders() {
    local dir
    dir="$(realpath -ms "$1")"
    local missing=()
    while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir="$(dirname "$dir")"
    done
    [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}

# make_folder DIR
make_folder() {
    local made record_dir
    mapfile -t made < <(missing_folders "$1")
    mkdir -p "$1" || return 1
    [ -n "${KOV_INSTALL_RECORD:-}" ] && [ ${#made[@]} -gt 0 ] || return 0
    # The record's own folder is one more the install made, if it was not there.
    record_dir="$(dirname "$KOV_INSTALL_RECORD")"
    mapfile -t -O ${#made[@]} made < <(missing_folders "$record_dir")
    { mkdir -p "$record_dir" && printf '%s\n' "${made[@]}" >> "$KOV_INSTALL_RECORD"; } 2> /dev/null \
        || { echo "install: could not write $KOV_INSTALL_RECORD" >&2; return 1; }
}
