#!/usr/bin/env bash
# make portability: tries the release files (dist/) as a user of another Linux release would.
# For Debian 11, 12 and 13 it makes a minimal root (debootstrap, kept in build/portability/roots
# for the next run) and, in a throw-away copy of it:
#   1. runs the archive's install.sh with none of the libraries KOV GATE needs: it must refuse,
#      name them and install nothing;
#   2. adds FreeType, Fontconfig, ALSA's library and libsndfile (what a desktop has), runs
#      install.sh again, plays test audio through the three installed bundles with kov_playthrough
#      (built by the release toolchain too) and starts both programs; then --uninstall;
#   3. installs the .deb with apt, plays through the bundles it installed, starts the programs.
# Every output must be identical to the same run on this machine, where the bundles `make` builds
# (linked against this machine's C library) must play the same bytes too. Needs root (chroot,
# mounts).
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
work="$top/build/portability"
portable="$top/build/release/portable"
suites=(bullseye bookworm trixie)
declare -A release=([bullseye]="Debian 11" [bookworm]="Debian 12" [trixie]="Debian 13")
# What a desktop has anyway, by each release's package names.
declare -A desktop=(
    [bullseye]="libfreetype6 libfontconfig1 libasound2 libsndfile1"
    [bookworm]="libfreetype6 libfontconfig1 libasound2 libsndfile1"
    [trixie]="libfreetype6 libfontconfig1 libasound2t64 libsndfile1"
)

say() { echo "portability: $*"; }
die() { echo "portability: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root: it makes Debian roots with debootstrap and runs programs in them with chroot"
scripts/setup.sh debootstrap
uri="$(scripts/debian-archive.sh)" || die "no Debian archive address found in the apt configuration"

deb="$(ls dist/kov-gate_*_amd64.deb)" && archive="$(ls dist/kov-gate-*-linux-x86_64.tar.gz)" \
    || die "no packages in dist/: run make package"
cmake --build "$portable" --target kov_playthrough > /dev/null || die "building kov_playthrough failed"
playthrough="$portable/tools/kov_playthrough"
archive_dir="$(basename "$archive" .tar.gz)"

mounted=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
    mounted=()
}
trap unmount_all EXIT
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# The reference: the same runs on this machine, from the packages' own bundles.
reference="$work/reference"
rm -rf "$reference" && mkdir -p "$reference/unpacked"
dpkg-deb -x "$deb" "$reference/unpacked"
(cd "$reference" && "$playthrough" "unpacked/usr/lib/vst3/KOV GATE.vst3" vst3.raw && "$playthrough" "unpacked/usr/lib/lv2/KOV GATE.lv2" lv2.raw \
    && "$playthrough" "unpacked/usr/lib/clap/KOV GATE.clap" clap.raw) || die "the reference run on this machine failed"
cmp -s "$reference/vst3.raw" "$reference/lv2.raw" || die "the VST3 and the LV2 bundle played differently on this machine"
cmp -s "$reference/vst3.raw" "$reference/clap.raw" || die "the VST3 and the CLAP bundle played differently on this machine"
# make's own build, linked against this machine's C library, must play the same bytes.
own="$top/build/release/KovGate_artefacts/Release"
for format in vst3 lv2 clap; do
    case $format in
        vst3) bundle="$own/VST3/KOV GATE.vst3" ;;
        lv2) bundle="$own/LV2/KOV GATE.lv2" ;;
        clap) bundle="$own/CLAP/KOV GATE.clap" ;;
    esac
    (cd "$reference" && "$playthrough" "$bundle" "own-$format.raw") || die "playing make's own $format bundle failed"
    cmp -s "$reference/vst3.raw" "$reference/own-$format.raw" || die "make's own $format bundle plays differently from the release files"
    say "make's own $format bundle plays the same bytes as the release files"
done

failures=()
fail() { failures+=("${release[$suite]}: $*"); echo "portability: FAILED: ${release[$suite]}: $*" >&2; }
expect_same() { # name, file in the root
    if cmp -s "$reference/$1" "$root$2"; then say "${release[$suite]}: $1 identical to this machine's"; else fail "$1 differs from this machine's"; fi
}

for suite in "${suites[@]}"; do
    pristine="$work/roots/$suite"
    if [ ! -f "$pristine/.kov-complete" ]; then
        say "making a minimal ${release[$suite]} root (debootstrap)"
        rm -rf "$pristine"
        mkdir -p "$work/roots"
        debootstrap --variant=minbase "$suite" "$pristine" "$uri" > "$work/debootstrap-$suite.log" 2>&1 \
            || { tail -20 "$work/debootstrap-$suite.log" >&2; die "debootstrap $suite failed (log: $work/debootstrap-$suite.log)"; }
        echo "deb $uri $suite main" > "$pristine/etc/apt/sources.list"
        touch "$pristine/.kov-complete"
    fi

    root="$work/run-$suite"
    rm -rf "$root"
    cp -a "$pristine" "$root"
    for fs in dev dev/pts proc sys; do
        case "$fs" in
            proc) mount -t proc proc "$root/proc" ;;
            sys) mount -t sysfs sysfs "$root/sys" ;;
            *) mount --bind "/$fs" "$root/$fs" ;;
        esac
        mounted+=("$root/$fs")
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/tmp/kov"
    cp "$deb" "$archive" "$playthrough" "$root/tmp/kov/"
    tar -xzf "$archive" -C "$root/tmp/kov"

    say "${release[$suite]}: install.sh with none of the libraries KOV GATE needs"
    if in_root "/tmp/kov/$archive_dir/install.sh" > "$root/tmp/kov/refused.log" 2>&1; then
        fail "install.sh reported success without FreeType"
    elif ! grep -q 'libfreetype.so.6' "$root/tmp/kov/refused.log" || [ -e "$root/root/.vst3" ] || [ -e "$root/root/.local/bin/kov-gate" ]; then
        fail "install.sh refused without naming libfreetype.so.6, or left something installed"
    else
        sed 's/^/    /' "$root/tmp/kov/refused.log"
    fi

    say "${release[$suite]}: adding ${desktop[$suite]}"
    in_root apt-get -qq update > "$root/tmp/kov/apt.log" 2>&1 \
        && in_root env DEBIAN_FRONTEND=noninteractive apt-get -qq -y --no-install-recommends install ${desktop[$suite]} >> "$root/tmp/kov/apt.log" 2>&1 \
        || { cat "$root/tmp/kov/apt.log" >&2; fail "apt could not install ${desktop[$suite]}"; unmount_all; continue; }

    say "${release[$suite]}: the archive"
    if in_root "/tmp/kov/$archive_dir/install.sh" > "$root/tmp/kov/install.log" 2>&1; then
        (cd "$root/tmp/kov" && in_root sh -c 'cd /tmp/kov && ./kov_playthrough "/root/.vst3/KOV GATE.vst3" archive-vst3.raw \
            && ./kov_playthrough "/root/.lv2/KOV GATE.lv2" archive-lv2.raw && ./kov_playthrough "/root/.clap/KOV GATE.clap" archive-clap.raw') \
            || fail "the archive's bundles did not play"
        expect_same vst3.raw /tmp/kov/archive-vst3.raw
        expect_same lv2.raw /tmp/kov/archive-lv2.raw
        expect_same clap.raw /tmp/kov/archive-clap.raw
        for program in kov-gate kov-gate-render; do
            if [ -e "$root/tmp/kov/$archive_dir/bin/$program" ]; then
                version="$(in_root "/root/.local/bin/$program" --version 2>&1)" && say "${release[$suite]}: $program --version: $version" \
                    || fail "$program --version failed: $version"
            fi
        done
        in_root "/tmp/kov/$archive_dir/install.sh" --uninstall > /dev/null 2>&1 || fail "install.sh --uninstall failed"
        [ -z "$(ls -A "$root/root/.vst3" "$root/root/.lv2" "$root/root/.clap" "$root/root/.local/bin" 2>/dev/null)" ] || fail "--uninstall left files"
    else
        cat "$root/tmp/kov/install.log" >&2
        fail "install.sh refused with FreeType, Fontconfig, ALSA and libsndfile present"
    fi

    say "${release[$suite]}: the .deb with apt"
    if in_root env DEBIAN_FRONTEND=noninteractive apt-get -qq -y --no-install-recommends install "/tmp/kov/$(basename "$deb")" > "$root/tmp/kov/deb.log" 2>&1; then
        in_root sh -c 'cd /tmp/kov && ./kov_playthrough "/usr/lib/vst3/KOV GATE.vst3" deb-vst3.raw \
            && ./kov_playthrough "/usr/lib/lv2/KOV GATE.lv2" deb-lv2.raw && ./kov_playthrough "/usr/lib/clap/KOV GATE.clap" deb-clap.raw' \
            || fail "the .deb's bundles did not play"
        expect_same vst3.raw /tmp/kov/deb-vst3.raw
        expect_same lv2.raw /tmp/kov/deb-lv2.raw
        expect_same clap.raw /tmp/kov/deb-clap.raw
        for program in kov-gate kov-gate-render; do
            if [ -e "$root/usr/bin/$program" ]; then
                version="$(in_root "$program" --version 2>&1)" && say "${release[$suite]}: $program --version: $version" \
                    || fail "$program --version failed: $version"
            fi
        done
    else
        cat "$root/tmp/kov/deb.log" >&2
        fail "apt refused the .deb"
    fi
    unmount_all
    rm -rf "$root"
done

if [ ${#failures[@]} -gt 0 ]; then
    printf 'portability: FAILED: %s\n' "${failures[@]}" >&2
    exit 1
fi
say "the archive and the .deb install, play bit for bit as here and start in ${suites[*]}"
