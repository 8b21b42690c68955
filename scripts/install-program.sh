#!/usr/bin/env bash
# Installs a program, its desktop menu entry and its icon for the user, each only when it
# changed. The entry starts the program by its full path: ~/.local/bin is on a desktop session's
# PATH only when it existed as the session began. A program without a menu entry
# (kov-gate-render) gives "" for DESKTOP_ENTRY and APPLICATIONS_DIR. The icon's files keep their
# places in the icon theme's layout.
# Usage: scripts/install-program.sh PROGRAM DESKTOP_ENTRY BIN_DIR APPLICATIONS_DIR [ICONS ICONS_DIR]
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/made-folders.sh
. "$(dirname "$0")/lib/made-folders.sh"
program="$1"; entry="$2"; bin_dir="$3"; apps_dir="$4"; icons="${5:-}"; icons_dir="${6:-}"
name="$(basename "$program")"
[ -x "$program" ] || { echo "install: $program was not built" >&2; exit 1; }
[ -z "$entry" ] || [ -f "$entry" ] || { echo "install: $entry is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Copies $1 to $2 with mode $3 when they differ; the old file is replaced in one step.
install_if_changed() {
    local src="$1" dest="$2" mode="$3"
    if [ -f "$dest" ] && cmp -s "$src" "$dest"; then
        return 0
    fi
    make_folder "$(dirname "$dest")"
    if ! { cp "$src" "$dest.tmp" && chmod "$mode" "$dest.tmp" && mv -f "$dest.tmp" "$dest"; }; then
        rm -f "$dest.tmp"
        echo "install: could not write $dest" >&2
        exit 1
    fi
    echo "install: $dest"
}

install_if_changed "$program" "$bin_dir/$name" 755
[ -n "$entry" ] || exit 0

while IFS= read -r line; do
    case "$line" in
        Exec=*)    printf 'Exec="%s"\n' "$bin_dir/$name" ;;
        TryExec=*) printf 'TryExec=%s\n' "$bin_dir/$name" ;;
        *)         printf '%s\n' "$line" ;;
    esac
done < "$entry" > "$work/entry"
install_if_changed "$work/entry" "$apps_dir/$(basename "$entry")" 644

if [ -n "$icons" ]; then
    while IFS= read -r -d '' icon; do
        install_if_changed "$icon" "$icons_dir/${icon#"$icons"/}" 644
    done < <(find "$icons" -type f -print0 | sort -z)
fi
