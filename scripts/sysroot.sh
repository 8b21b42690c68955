#!/usr/bin/env bash
# Makes the sysroot the release files are built with (cmake/PortableToolchain.cmake): Debian 11's
# GCC 10, its C library (glibc 2.31) and C++ library, and the headers and libraries of what the
# bundles and programs link, unpacked from Debian 11's own packages into $1 (default
# build/deps/sysroot-debian11). What is linked against it runs on glibc 2.31 and newer.
#
# Debian's static libjpeg.a is not position-independent, so it cannot go into a plug-in: the
# sysroot also gets libjpeg-turbo built from Debian 11's source package, the same version as its
# headers, as a position-independent static library in usr/local/lib.
#
# apt checks the archive signatures; the archive address comes from this machine's apt
# configuration, whose set-up is never changed (scripts/lib/private-apt.sh). The finished sysroot
# appears whole or not at all; its marker names this recipe, so a changed recipe makes it again.
set -euo pipefail

suite=bullseye
dest="${1:-build/deps/sysroot-debian11}"
here="$(cd "$(dirname "$0")" && pwd)"
marker_name=".kov-complete"

# Headers and libraries of everything the release files link or include; apt adds what these
# depend on.
packages=(
    g++-10 libc6-dev libstdc++-10-dev linux-libc-dev
    libfreetype-dev libfontconfig-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libasound2-dev libjack-jackd2-dev libsndfile1-dev
)

die() { echo "sysroot: $*" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/private-apt.sh
. "$here/lib/private-apt.sh"

wanted="sysroot $suite $(cat "$here/sysroot.sh" "$here/lib/private-apt.sh" | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$dest/$marker_name" 2>/dev/null)" = "$wanted" ]; then
    exit 0
fi

for tool in apt-get dpkg-deb dpkg-source cmake ninja; do
    command -v "$tool" > /dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$(dirname "$dest")"
# Beside its final place, so that the last step is a rename on one file system.
work="$(mktemp -d "$(cd "$(dirname "$dest")" && pwd)/.sysroot.XXXXXX")"
trap 'rm -rf "$work"' EXIT
root="$work/root"
private_apt_init "$work" "deb deb-src" "$suite" "$suite-updates"
mkdir -p "$work/cache/archives/partial" "$work/source" "$root"
: > "$work/status"
# An empty package status: apt works out everything the packages need, as for an empty system.
apt_opts+=(-o "Dir::Etc::Preferences=$work/none"
           -o "Dir::Etc::PreferencesParts=$work/none"
           -o "Dir::State::status=$work/status"
           -o "Dir::Cache=$work/cache"
           -o "APT::Install-Recommends=false")

echo "sysroot: reading the Debian 11 package index"
private_apt_update "$work" "Debian 11"
echo "sysroot: downloading Debian 11's ${packages[*]} and what they need"
apt-get "${apt_opts[@]}" -qq -y --download-only install "${packages[@]}" > "$work/download.log" 2>&1 \
    || { cat "$work/download.log" >&2; die "downloading the Debian 11 packages failed"; }

# Each package unpacked, and what came from which source package at which version. kov-dpkg/
# keeps what dpkg would know of them, installed (status, file lists, symbols and shlibs files),
# so that the package's Depends are worked out from Debian 11's libraries, not this machine's.
dpkg_db="$root/kov-dpkg"
mkdir -p "$dpkg_db/info"
for deb in "$work"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$root"
    package="$(dpkg-deb -f "$deb" Package)"
    { dpkg-deb -f "$deb" Package Version Architecture Maintainer Description; echo "Status: install ok installed"; echo; } >> "$dpkg_db/status"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/*$' > "$dpkg_db/info/$package.list"
    rm -rf "$work/control" && dpkg-deb -e "$deb" "$work/control"
    for kind in symbols shlibs; do
        [ ! -f "$work/control/$kind" ] || cp "$work/control/$kind" "$dpkg_db/info/$package.$kind"
    done
    dpkg-deb -W --showformat='${Package} ${source:Package} ${source:Version}\n' "$deb" >> "$work/versions.unsorted"
done
sort "$work/versions.unsorted" > "$work/versions"

# Links to absolute paths would lead out of the sysroot, to this machine's own files.
find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$(readlink "$link")")" "$link"
done

jpeg_version="$(awk '$1 == "libjpeg62-turbo-dev" { print $3 }' "$work/versions")"
[ -n "$jpeg_version" ] || die "libjpeg62-turbo-dev was not downloaded"
echo "sysroot: building libjpeg-turbo $jpeg_version as a position-independent static library"
( cd "$work/source" && apt-get "${apt_opts[@]}" -qq source --download-only "libjpeg-turbo=$jpeg_version" ) \
    > "$work/source.log" 2>&1 || { cat "$work/source.log" >&2; die "downloading libjpeg-turbo's source failed"; }
( cd "$work/source" && dpkg-source -x libjpeg-turbo_*.dsc tree ) > "$work/extract.log" 2>&1 \
    || { cat "$work/extract.log" >&2; die "unpacking libjpeg-turbo's source failed"; }
# The JPEG 6.2 interface, as Debian's libjpeg62-turbo, built by the release toolchain.
cmake -S "$work/source/tree" -B "$work/jpeg" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/PortableToolchain.cmake" -DCMAKE_SYSROOT="$root" \
    -DCMAKE_PROJECT_INCLUDE="$here/../cmake/Portable.cmake" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON > "$work/jpeg.log" 2>&1 \
    && cmake --build "$work/jpeg" --target jpeg-static >> "$work/jpeg.log" 2>&1 \
    || { tail -40 "$work/jpeg.log" >&2; die "building libjpeg-turbo failed (log above)"; }
mkdir -p "$root/usr/local/lib"
cp "$work/jpeg/libjpeg.a" "$root/usr/local/lib/libjpeg.a"
echo "libjpeg-turbo-static libjpeg-turbo $jpeg_version" >> "$work/versions"

cp "$work/versions" "$root/kov-versions"
printf '%s\n' "$wanted" > "$root/$marker_name"
rm -rf "$dest"
mv "$root" "$dest"
echo "sysroot: Debian 11 sysroot ready in $dest"
