#!/usr/bin/env bash
# Installs the KOV GATE plug-ins from this folder where Linux hosts look for them, or removes
# them again. Run ./install.sh --help for the options.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: ./install.sh [--system] [--uninstall]

  (no option)   copies "KOV GATE.vst3" to ~/.vst3 and "KOV GATE.lv2" to ~/.lv2, for you alone
  --system      copies them to /usr/local/lib/vst3 and /usr/local/lib/lv2 instead, for every
                user of the machine (run it as root, e.g. with sudo)
  --uninstall   removes the two bundles from those folders again (with --system: from the
                system folders), and each folder an earlier install created, if it is empty

DESTDIR, if set, is put before every folder (for staging an install elsewhere).
USAGE
}

here="$(cd "$(dirname "$0")" && pwd)"
# Which bundle goes to which folder: the first of each pair is the user's, the second the system's.
bundles=("KOV GATE.vst3" "KOV GATE.lv2")
user_dirs=(".vst3" ".lv2")
system_dirs=("/usr/local/lib/vst3" "/usr/local/lib/lv2")
# Inside an installed bundle: the folders that installing it created, one per line, so that
# --uninstall removes them too and nothing the user had before.
marker=".kov-gate-created"

say() { echo "install.sh: $*"; }
die() { echo "install.sh: $*" >&2; exit 1; }

system=false
uninstall=false
for arg in "$@"; do
    case "$arg" in
        --system) system=true ;;
        --uninstall) uninstall=true ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

targets=()
for i in "${!bundles[@]}"; do
    if $system; then
        dir="${system_dirs[$i]}"
    else
        [ -n "${HOME:-}" ] || die "HOME is not set, so there is no home folder to install into"
        dir="${HOME%/}/${user_dirs[$i]}"
    fi
    targets+=("${DESTDIR:-}$dir")
done

# The folders that `mkdir -p` would create for $1, outermost first.
missing_dirs() {
    local dir="$1" missing=()
    while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir="$(dirname "$dir")"
    done
    [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}

# Removes the folders listed in a bundle's marker, innermost first, where they are empty; only
# the bundle's own folder and the folders above it are ever touched.
remove_created_dirs() {
    local list="$1" dir="$2" created
    [ -f "$list" ] || return 0
    while IFS= read -r created; do
        [ -n "$created" ] || continue
        case "$dir/" in
            "$created"/*) [ -d "$created" ] && rmdir "$created" 2>/dev/null && say "removed the empty folder $created" ;;
        esac
        true
    done < <(sort -r "$list")
}

if $uninstall; then
    removed=0
    for i in "${!bundles[@]}"; do
        dir="${targets[$i]}"
        bundle="$dir/${bundles[$i]}"
        [ -e "$bundle" ] || continue
        list="$(mktemp)"
        cp "$bundle/$marker" "$list" 2>/dev/null || : > "$list"
        if ! rm -rf "$bundle" 2>/dev/null || [ -e "$bundle" ]; then
            rm -f "$list"
            $system && die "cannot remove $bundle: run it as root (e.g. sudo ./install.sh --system --uninstall)"
            die "cannot remove $bundle: no permission, or a read-only file system"
        fi
        say "removed $bundle"
        removed=$((removed + 1))
        remove_created_dirs "$list" "$dir"
        rm -f "$list"
    done
    [ "$removed" -gt 0 ] || say "KOV GATE is not installed in ${targets[*]}; nothing removed"
    exit 0
fi

for b in "${bundles[@]}"; do
    [ -d "$here/$b" ] || die "$here/$b is missing: run install.sh from the unpacked archive"
done

# Every folder must be writable before anything is copied, so a refusal leaves nothing behind.
created_now=()
undo_created() {
    local i
    for ((i = ${#created_now[@]} - 1; i >= 0; i--)); do rmdir "${created_now[$i]}" 2>/dev/null || true; done
}
for dir in "${targets[@]}"; do
    mapfile -t missing < <(missing_dirs "$dir")
    if ! mkdir -p "$dir" 2>/dev/null; then
        undo_created
        die "cannot install into $dir: it cannot be created (is a file in the way, or is its parent not writable?)"
    fi
    created_now+=("${missing[@]}")
    if ! probe="$(mktemp -d "$dir/.kov-gate-probe.XXXXXX" 2>/dev/null)"; then
        undo_created
        if $system; then
            die "cannot write to $dir: run it as root (e.g. sudo ./install.sh --system)"
        fi
        die "cannot write to $dir: no permission, or a read-only file system"
    fi
    rmdir "$probe"
done

for i in "${!bundles[@]}"; do
    name="${bundles[$i]}"
    dir="${targets[$i]}"
    dest="$dir/$name"
    new="$dir/.$name.new.$$"

    # Folders that this install created, and any an earlier install recorded, stay listed.
    list="$(mktemp)"
    [ -f "$dest/$marker" ] && cat "$dest/$marker" >> "$list"
    for created in "${created_now[@]}"; do
        case "$dir/" in "$created"/*) echo "$created" >> "$list" ;; esac
    done

    rm -rf "$new"
    if ! cp -R "$here/$name" "$new" 2>/dev/null; then
        rm -rf "$new" "$list"
        die "copying $name to $dir failed (is the disk full?)"
    fi
    [ -s "$list" ] && sort -u "$list" > "$new/$marker"
    rm -f "$list"
    rm -rf "$dest"
    mv "$new" "$dest"
    say "installed $dest"
done

if $system; then
    say "done: hosts find KOV GATE in their VST3 and LV2 scans (/usr/local/lib/vst3, /usr/local/lib/lv2)"
else
    say "done: hosts find KOV GATE in their VST3 and LV2 scans (~/.vst3, ~/.lv2)"
fi
