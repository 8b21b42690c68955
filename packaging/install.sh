#!/usr/bin/env bash
# Installs KOV GATE from this folder: the plug-ins where Linux hosts look for them, the programs
# kov-gate and kov-gate-render with kov-gate's menu entry and icon; or removes them again.
# Run ./install.sh --help for the options.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: ./install.sh [--system] [--uninstall]

  (no option)   for you alone: "KOV GATE.vst3" in ~/.vst3, "KOV GATE.lv2" in ~/.lv2,
                "KOV GATE.clap" in ~/.clap, the programs kov-gate and kov-gate-render in
                ~/.local/bin, kov-gate's menu entry and icon in ~/.local/share (or
                $XDG_DATA_HOME)
  --system      for every user of the machine: /usr/local/lib/vst3, /usr/local/lib/lv2,
                /usr/local/lib/clap, /usr/local/bin and /usr/local/share (run it as root,
                e.g. with sudo)
  --uninstall   removes exactly those again (with --system: from the system folders), and
                each folder an earlier install created, if it is empty

Before installing, it checks that this system has every library the plug-ins and programs
need; where one is missing it says which, and installs nothing.
DESTDIR, if set, is put before every folder (for staging an install elsewhere).
USAGE
}

here="$(cd "$(dirname "$0")" && pwd)"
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

if $system; then
    vst3_dir=/usr/local/lib/vst3; lv2_dir=/usr/local/lib/lv2; clap_dir=/usr/local/lib/clap
    bin_dir=/usr/local/bin; data_dir=/usr/local/share
else
    [ -n "${HOME:-}" ] || die "HOME is not set, so there is no home folder to install into"
    data_dir="${HOME%/}/.local/share"
    case "${XDG_DATA_HOME:-}" in /*) data_dir="${XDG_DATA_HOME%/}" ;; esac
    vst3_dir="${HOME%/}/.vst3"; lv2_dir="${HOME%/}/.lv2"; clap_dir="${HOME%/}/.clap"; bin_dir="${HOME%/}/.local/bin"
fi
stage="${DESTDIR:-}"

# What is installed: a path in this folder and the folder it goes into (a bundle whole). bin/
# and share/ hold the programs and what the desktop reads, laid out as under a prefix.
sources=("KOV GATE.vst3" "KOV GATE.lv2" "KOV GATE.clap")
targets=("$vst3_dir" "$lv2_dir" "$clap_dir")
while IFS= read -r -d '' file; do
    relative="${file#"$here"/}"
    sources+=("$relative")
    case "$relative" in
        bin/*) targets+=("$bin_dir") ;;
        share/*) folder="$(dirname "${relative#share/}")"; targets+=("$data_dir/$folder") ;;
    esac
done < <(find "$here/bin" "$here/share" -type f -print0 2>/dev/null | sort -z)
# The folders this and earlier installs created, for --uninstall: kept in a record of its own.
record_dir="$data_dir/kov-gate"
record="$record_dir/installed-folders"
# Where an earlier version of this installer kept them: inside each bundle.
old_marker=".kov-gate-created"

installed_path() { echo "$stage${targets[$1]}/$(basename "${sources[$1]}")"; }

# The folders that `mkdir -p` would create for $1, outermost first.
missing_dirs() {
    local dir="$1" missing=()
    while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir="$(dirname "$dir")"
    done
    [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}

# Every folder recorded as created by an install, from the record and the old bundle markers.
recorded_dirs() {
    cat "$stage$record" 2>/dev/null || true
    local i
    for i in 0 1; do cat "$(installed_path "$i")/$old_marker" 2>/dev/null || true; done
}

if $uninstall; then
    mapfile -t created < <(recorded_dirs | sort -u)
    removed=0
    for i in "${!sources[@]}"; do
        path="$(installed_path "$i")"
        [ -e "$path" ] || [ -L "$path" ] || continue
        if ! rm -rf "$path" 2>/dev/null || [ -e "$path" ]; then
            $system && die "cannot remove $path: run it as root (e.g. sudo ./install.sh --system --uninstall)"
            die "cannot remove $path: no permission, or a read-only file system"
        fi
        say "removed $path"
        removed=$((removed + 1))
    done
    rm -f "$stage$record"
    # Innermost first; a folder that is not empty now stays.
    while IFS= read -r dir; do
        [ -n "$dir" ] && [ -d "$dir" ] && rmdir "$dir" 2>/dev/null && [ "$dir" != "$stage$record_dir" ] \
            && say "removed the empty folder $dir"
        true
    done < <(printf '%s\n' "${created[@]}" | sort -r)
    [ "$removed" -gt 0 ] || say "KOV GATE is not installed in these folders; nothing removed"
    exit 0
fi

for i in "${!sources[@]}"; do
    [ -e "$here/${sources[$i]}" ] || die "$here/${sources[$i]} is missing: run install.sh from the unpacked archive"
done

# Everything must load here before anything is installed: a host that cannot load a plug-in
# only says it found none. ldd -r reports every library, symbol version and symbol it lacks.
library_help() {
    case "$1" in
        GLIBC_*) echo "the C library, glibc 2.31 or newer: this system's is older than KOV GATE supports" ;;
        "the function "*) echo "a newer version of a library it links: update the system's packages" ;;
        *libfreetype.so.*) echo "FreeType: package libfreetype6 on Debian and Ubuntu, freetype on Fedora, freetype2 on Arch" ;;
        *libfontconfig.so.*) echo "Fontconfig: package libfontconfig1 on Debian and Ubuntu, fontconfig on Fedora and Arch" ;;
        *libpng16.so.*) echo "libpng 1.6: package libpng16-16 (libpng16-16t64 on Debian 13 and Ubuntu 24.04), libpng on Fedora and Arch" ;;
        *libz.so.*) echo "zlib: package zlib1g on Debian and Ubuntu, zlib on Fedora and Arch" ;;
        *libasound.so.*) echo "ALSA's library: package libasound2 (libasound2t64 on Debian 13 and Ubuntu 24.04), alsa-lib on Fedora and Arch" ;;
        *libsndfile.so.*) echo "libsndfile: package libsndfile1 on Debian and Ubuntu, libsndfile on Fedora and Arch" ;;
        *) echo "no package known to us" ;;
    esac
}
problems=()
add_problem() {
    local what="$1" who="$2" i
    for i in "${!problems[@]}"; do
        if [ "${problems[$i]%%|*}" = "$what" ]; then problems[$i]="${problems[$i]}, $who"; return; fi
    done
    problems+=("$what|$who")
}
command -v ldd > /dev/null || die "ldd is missing, so the libraries KOV GATE needs cannot be checked; nothing was installed"
while IFS= read -r -d '' binary; do
    who="${binary#"$here"/}"
    status=0
    report="$(LC_ALL=C ldd -r "$binary" 2>&1)" || status=$?
    count=${#problems[@]}
    # Every function of a library that is not there is undefined too: only the library is named.
    lacks_library=0
    case "$report" in *"=> not found"*) lacks_library=1 ;; esac
    while IFS= read -r line; do
        case "$line" in
            *"=> not found"*) lib="${line%% =>*}"; add_problem "$(echo "$lib" | tr -d '[:space:]')" "$who" ;;
            *"version \`"*"' not found"*)
                version="${line#*version \`}"; version="${version%%\'*}"
                lib="${line%%: version*}"; lib="${lib##*/}"
                add_problem "$version of $lib" "$who" ;;
            *"undefined symbol: "*)
                [ "$lacks_library" -eq 0 ] || continue
                symbol="${line#*undefined symbol: }"; symbol="${symbol%%[[:space:]]*}"; symbol="${symbol%,}"
                add_problem "the function $symbol" "$who" ;;
        esac
    done <<< "$report"
    if [ "$status" -ne 0 ] && [ ${#problems[@]} -eq "$count" ]; then
        add_problem "a program this system cannot load (built for x86-64 Linux with glibc)" "$who"
    fi
done < <(find "$here/KOV GATE.vst3" "$here/KOV GATE.lv2" "$here/KOV GATE.clap" "$here/bin" -type f \( -name '*.so' -o -name '*.clap' -o -perm -u+x \) -print0 2>/dev/null | sort -z)
if [ ${#problems[@]} -gt 0 ]; then
    {
        echo "install.sh: KOV GATE cannot run on this system: it lacks"
        for problem in "${problems[@]}"; do
            what="${problem%%|*}"
            echo "  $what, needed by ${problem#*|}"
            echo "    ($(library_help "$what"))"
        done
        echo "install.sh: install what is missing with your package manager and run ./install.sh again; nothing was installed"
    } >&2
    exit 1
fi

# Every folder must be writable before anything is copied, so a refusal leaves nothing behind.
created_now=()
undo_created() {
    local i
    for ((i = ${#created_now[@]} - 1; i >= 0; i--)); do rmdir "${created_now[$i]}" 2>/dev/null || true; done
}
mapfile -t folders < <(for dir in "${targets[@]}" "$record_dir"; do echo "$stage$dir"; done | sort -u)
for dir in "${folders[@]}"; do
    mapfile -t missing < <(missing_dirs "$dir")
    if ! mkdir -p "$dir" 2>/dev/null; then
        undo_created
        die "cannot install into $dir: it cannot be created (is a file in the way, or is its parent not writable?)"
    fi
    created_now+=("${missing[@]}")
    if ! probe="$(mktemp -d "$dir/.kov-gate-probe.XXXXXX" 2>/dev/null)"; then
        undo_created
        $system && die "cannot write to $dir: run it as root (e.g. sudo ./install.sh --system)"
        die "cannot write to $dir: no permission, or a read-only file system"
    fi
    rmdir "$probe"
done

# The record first, carrying over what earlier installs recorded, so a failed copy below still
# leaves --uninstall able to tidy up.
{ recorded_dirs; [ ${#created_now[@]} -eq 0 ] || printf '%s\n' "${created_now[@]}"; } | sort -u > "$stage$record.new"
mv "$stage$record.new" "$stage$record"

for i in "${!sources[@]}"; do
    src="$here/${sources[$i]}"
    dest="$(installed_path "$i")"
    new="$(dirname "$dest")/.$(basename "$dest").new.$$"
    rm -rf "$new"
    case "${sources[$i]}" in
        *.desktop)
            # The menu starts the program by its full path: ~/.local/bin is on a desktop
            # session's PATH only when it existed as the session began.
            sed -e "s|^Exec=.*|Exec=\"$bin_dir/kov-gate\"|" -e "s|^TryExec=.*|TryExec=$bin_dir/kov-gate|" "$src" > "$new" 2>/dev/null \
                && chmod 0644 "$new" ;;
        *) cp -R "$src" "$new" 2>/dev/null ;;
    esac || { rm -rf "$new"; die "copying ${sources[$i]} to $(dirname "$dest") failed (is the disk full?)"; }
    rm -rf "$dest"
    mv "$new" "$dest"
    say "installed $dest"
done

if $system; then
    say "done: hosts find KOV GATE in their VST3, LV2 and CLAP scans (/usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/lib/clap); kov-gate and kov-gate-render are in /usr/local/bin"
else
    say "done: hosts find KOV GATE in their VST3, LV2 and CLAP scans (~/.vst3, ~/.lv2, ~/.clap); kov-gate and kov-gate-render are in ~/.local/bin"
fi
