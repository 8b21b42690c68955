#!/usr/bin/env bash
# Builds the Debian package and the portable archive from built bundles (the build system's
# kov_package target calls it; `make package` is the way in):
#   scripts/package.sh VERSION DEB_REVISION VST3_BUNDLE LV2_BUNDLE CLAP_FILE PROGRAM RENDER_PROGRAM JUCE_DIR CLAP_DIR SYSROOT WORK_DIR OUT_DIR
# SYSROOT is what the release toolchain built against (scripts/sysroot.sh): the package names
# the source packages of what it linked in statically, and the copyright file their licences.
# Both files come from staged trees under WORK_DIR; every time in them is SOURCE_DATE_EPOCH
# (the Makefile sets it to the commit's time), entries are sorted and owned by root, so one
# commit gives the same bytes wherever it is built.
set -euo pipefail

[ $# -eq 12 ] || { echo "usage: $0 VERSION DEB_REVISION VST3_BUNDLE LV2_BUNDLE CLAP_FILE PROGRAM RENDER_PROGRAM JUCE_DIR CLAP_DIR SYSROOT WORK_DIR OUT_DIR" >&2; exit 2; }
version="$1"; revision="$2"; vst3="$3"; lv2="$4"; clap="$5"; program="$6"; render="$7"; juce="$8"; clap_sdk="$9"
sysroot="${10}"; work="${11}"; out="${12}"
root="$(cd "$(dirname "$0")/.." && pwd)"

die() { echo "package: $*" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" \
        || die "SOURCE_DATE_EPOCH is not set and $root is no git checkout to take the commit's time from"
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC

package=kov-gate
deb_version="$version-$revision"
deb_name="${package}_${deb_version}_amd64.deb"
archive_dir="$package-$version-linux-x86_64"
archive_name="$archive_dir.tar.gz"
doc="usr/share/doc/$package"
gen="$work/generated"

# What goes where, one line each: mode of its files | source | path in the .deb | path in the
# archive (empty: not in that one). A folder is copied whole; folders get 0755. ELF files are
# stripped and the .deb's Depends come from them.
# The archive lays the programs and what the desktop reads out as under a prefix (bin/, share/),
# which is how its install.sh finds them.
contents=(
    "0644|$vst3|usr/lib/vst3/KOV GATE.vst3|KOV GATE.vst3"
    "0644|$lv2|usr/lib/lv2/KOV GATE.lv2|KOV GATE.lv2"
    "0644|$clap|usr/lib/clap/KOV GATE.clap|KOV GATE.clap"
    "0755|$program|usr/bin/kov-gate|bin/kov-gate"
    "0755|$render|usr/bin/kov-gate-render|bin/kov-gate-render"
    "0644|$root/data/com.kovaudio.gate.desktop|usr/share/applications/com.kovaudio.gate.desktop|share/applications/com.kovaudio.gate.desktop"
    "0644|$root/data/icons|usr/share/icons|share/icons"
    "0644|$gen/kov-gate.1.gz|usr/share/man/man1/kov-gate.1.gz|"
    "0644|$gen/kov-gate-render.1.gz|usr/share/man/man1/kov-gate-render.1.gz|"
    "0644|$gen/copyright|$doc/copyright|COPYRIGHT"
    "0644|$gen/changelog.Debian.gz|$doc/changelog.Debian.gz|"
    "0644|$gen/README.md.gz|$doc/README.md.gz|"
    "0644|$root/docs|$doc/docs|docs"
    "0644|$root/bench/RESULTS.md|$doc/bench/RESULTS.md|bench/RESULTS.md"
    "0644|$root/README.md||README.md"
    "0644|$root/LICENSE||LICENSE"
    "0755|$root/packaging/install.sh||install.sh"
)

for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol strip gzip tar md5sum; do
    command -v "$tool" > /dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
for bundle in "$vst3" "$lv2"; do
    [ -d "$bundle" ] || die "$bundle was not built"
done
[ -f "$clap" ] || die "$clap was not built"
[ -f "$program" ] || die "$program was not built"
[ -f "$render" ] || die "$render was not built"

rm -rf "$work"
mkdir -p "$gen" "$work/debian/$package" "$work/archive/$archive_dir" "$out"
deb_root="$work/debian/$package"
archive_root="$work/archive/$archive_dir"

commit="$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)"
if [ "$commit" != unknown ] && ! git -C "$root" diff --quiet HEAD -- 2>/dev/null; then
    commit="$commit with changes not yet committed"
fi
maintainer="$(sed -n 's/^Maintainer: //p' "$root/packaging/control")"
juce_version="$(dpkg-parsechangelog -l "$juce/debian/changelog" -S Version)"
# Source package and version of what the release toolchain linked in from the sysroot.
linked_in() { awk -v p="$1" '$1 == p { print $2 " (= " $3 ")"; found = 1 } END { exit !found }' "$sysroot/kov-versions"; }
gcc_source="$(linked_in libstdc++-10-dev)" || die "$sysroot/kov-versions names no libstdc++-10-dev: make the sysroot again"
jpeg_source="$(linked_in libjpeg-turbo-static)" || die "$sysroot/kov-versions names no libjpeg-turbo-static: make the sysroot again"
date_rfc2822="$(date -u -R -d "@$SOURCE_DATE_EPOCH")"

# The changelog: one entry for this version, dated by the commit.
cat > "$work/debian/changelog" <<CHANGELOG
$package ($deb_version) unstable; urgency=medium

  * KOV GATE $version, built from commit ${commit%% *}.

 -- $maintainer  $date_rfc2822
CHANGELOG
gzip -9nc "$work/debian/changelog" > "$gen/changelog.Debian.gz"
gzip -9nc "$root/README.md" > "$gen/README.md.gz"
gzip -9nc "$root/packaging/kov-gate.1" > "$gen/kov-gate.1.gz"
gzip -9nc "$root/packaging/kov-gate-render.1" > "$gen/kov-gate-render.1.gz"

# The copyright file: our stanzas, JUCE's own stanzas for the parts the bundles contain ("@juce
# PATTERN" takes the one whose Files field starts with PATTERN, under build/deps/juce), the CLAP
# headers' from qtractor's ("@clap"), then a full paragraph for every licence named: AGPL-3 from
# LICENSE, the others from JUCE's file, qtractor's or libjpeg-turbo's.
stanza() {
    awk -v want="Files: $1" -v prefix="$2" 'BEGIN { RS = ""; FS = "\n" } $1 == want { sub(/^Files: [^\n]*/, "Files: " prefix); print; found = 1; exit } END { exit !found }' \
        "$3"
}
juce_stanza() { stanza "$1" "build/deps/juce/$1" "$juce/debian/copyright"; }
licence_paragraph() {
    awk -v want="License: $1" 'BEGIN { RS = ""; FS = "\n" } $1 == want && $0 !~ /(^|\n)Files:/ { print; found = 1; exit } END { exit !found }' "$2"
}
while IFS= read -r line; do
    case "$line" in
        "@juce "*) juce_stanza "${line#@juce }" || die "no stanza '${line#@juce }' in $juce/debian/copyright" ;;
        "@clap") stanza "src/clap/*" "build/deps/clap/include/*" "$clap_sdk/copyright" || die "no stanza for src/clap/* in $clap_sdk/copyright" ;;
        *) line="${line//@MAINTAINER@/$maintainer}"; line="${line//@COMMIT@/$commit}"
           line="${line//@GCC_SOURCE@/$gcc_source}"; line="${line//@JPEG_SOURCE@/$jpeg_source}"
           echo "${line//@JUCE_VERSION@/$juce_version}" ;;
    esac
done < "$root/packaging/copyright.in" > "$gen/copyright"
sed -n 's/^License: //p' "$gen/copyright" | sed 's/ and /\n/g; s/ or /\n/g' | awk 'NF && !seen[$0]++' > "$work/licences"
while IFS= read -r name; do
    licence_paragraph "$name" "$gen/copyright" > /dev/null && continue
    echo >> "$gen/copyright"
    if [ "$name" = AGPL-3 ]; then
        { echo "License: AGPL-3"; sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"; } >> "$gen/copyright"
    elif [ "$name" = Expat ]; then
        # Only the CLAP headers are under it, and JUCE's file gives ISC's text that name.
        licence_paragraph "$name" "$clap_sdk/copyright" >> "$gen/copyright" || die "no Expat paragraph in $clap_sdk/copyright"
    elif ! licence_paragraph "$name" "$juce/debian/copyright" >> "$gen/copyright" \
         && ! licence_paragraph "$name" "$clap_sdk/copyright" >> "$gen/copyright" \
         && ! licence_paragraph "$name" "$sysroot/usr/share/doc/libjpeg62-turbo/copyright" >> "$gen/copyright"; then
        die "no paragraph for the licence $name in JUCE's, qtractor's or libjpeg-turbo's copyright file"
    fi
done < "$work/licences"

# Staging: each tree gets its copies, with the modes the list gives.
stage() {
    local mode="$1" src="$2" dest="$3"
    mkdir -p "$(dirname "$dest")"
    cp -R "$src" "$dest"
    if [ -d "$dest" ]; then
        find "$dest" -type d -exec chmod 0755 {} +
        find "$dest" -type f -exec chmod "$mode" {} +
    else
        chmod "$mode" "$dest"
    fi
}
for entry in "${contents[@]}"; do
    IFS='|' read -r mode src deb_path archive_path <<< "$entry"
    [ -e "$src" ] || die "$src is missing"
    [ -z "$deb_path" ] || stage "$mode" "$src" "$deb_root/$deb_path"
    [ -z "$archive_path" ] || stage "$mode" "$src" "$archive_root/$archive_path"
done

# Stripped as Debian strips shared objects: the symbol table and compiler notes go, the
# build-id and what the dynamic loader needs stay.
elf_files() {
    find "$1" -type f -print0 | while IFS= read -r -d '' f; do
        if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then printf '%s\0' "$f"; fi
    done
}
for tree in "$deb_root" "$archive_root"; do
    elf_files "$tree" | xargs -0 -r strip --remove-section=.comment --remove-section=.note --strip-unneeded
done

# Control data: Depends from the libraries the bundles really load, the size from the tree.
(
    cd "$work"
    cp "$root/packaging/control" debian/control
    mkdir -p "debian/$package/DEBIAN"
    mapfile -d '' elves < <(elf_files "debian/$package")
    # The libraries of the sysroot the binaries were linked against, and its packages' symbols
    # files: this machine's newer C library would ask for a newer libc6 than they need.
    admindir="$work/sysroot-dpkg"
    mkdir -p "$admindir/info" "$admindir/updates"
    cp "$sysroot/kov-dpkg/status" "$admindir/status"
    for file in "$sysroot"/kov-dpkg/info/*; do
        case "$file" in
            *.list) sed "s|^|$sysroot|" "$file" > "$admindir/info/$(basename "$file")" ;;
            *) cp "$file" "$admindir/info/" ;;
        esac
    done
    dpkg-shlibdeps --admindir="$admindir" -l"$sysroot/lib/x86_64-linux-gnu" -l"$sysroot/usr/lib/x86_64-linux-gnu" \
        -T"debian/$package.substvars" "${elves[@]}"
    echo "static:Built-Using=$gcc_source, juce (= $juce_version), $jpeg_source" >> "debian/$package.substvars"
    dpkg-gencontrol -p"$package" -P"debian/$package" -T"debian/$package.substvars" -f"$work/files"
    (cd "debian/$package" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "debian/$package/DEBIAN/md5sums"
    chmod 0644 "debian/$package/DEBIAN/control" "debian/$package/DEBIAN/md5sums"
    chmod 0755 "debian/$package/DEBIAN" "debian/$package"
)

# One time for every entry; then the archives, written beside their final names and moved.
find "$deb_root" "$work/archive" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
find "$deb_root" "$work/archive" -type d -exec chmod 0755 {} +

# A run that fails here leaves no half-written file behind.
trap 'rm -f "$out/.$deb_name.tmp" "$out/.$archive_name.tmp"' EXIT
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$out/.$deb_name.tmp" > /dev/null
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --format=gnu \
    -C "$work/archive" -cf - "$archive_dir" | gzip -9n > "$out/.$archive_name.tmp"
mv "$out/.$deb_name.tmp" "$out/$deb_name"
mv "$out/.$archive_name.tmp" "$out/$archive_name"
echo "package: $out/$deb_name"
echo "package: $out/$archive_name"
