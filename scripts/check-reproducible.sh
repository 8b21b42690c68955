#!/usr/bin/env bash
# Checks that the current commit packages to the same bytes wherever and however it is built:
# clones it twice, at two paths of different lengths, builds the packages in each and compares
# the files. The first clone builds as an IDE or a packager's script does, with
# `cmake --build build/release --target kov_package` and no SOURCE_DATE_EPOCH; the second runs
# `make package` and compiles everything afresh (no ccache, so no object comes from the other
# path), under another umask and time zone.
# Commits only: changes not yet committed are not in the clones. Work in build/reproducible.
#   scripts/check-reproducible.sh     (make reproducible)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
work="$root/build/reproducible"
commit="$(git rev-parse HEAD)"

if ! git diff --quiet HEAD -- || [ -n "$(git ls-files --others --exclude-standard)" ]; then
    echo "reproducible: note: changes not yet committed are not part of this check (commit $commit)"
fi

rm -rf "$work"
first="$work/a"
second="$work/second-clone/at/a/longer/path"
git clone --quiet --no-hardlinks "$root" "$first"
git -C "$first" checkout --quiet --detach "$commit"
(umask 027 && git clone --quiet --no-hardlinks "$root" "$second" && git -C "$second" checkout --quiet --detach "$commit")

start=$SECONDS
echo "reproducible: cmake --build build/release --target kov_package in $first"
(cd "$first" && env -u SOURCE_DATE_EPOCH sh -c 'scripts/setup.sh \
    && cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOV_BUILD_TESTS=OFF \
    && cmake --build build/release --target kov_package') > "$work/a.log" 2>&1 \
    || { tail -30 "$work/a.log"; echo "reproducible: the build failed in $first (log: $work/a.log)" >&2; exit 1; }
echo "reproducible: make package in $second (no ccache, umask 027, TZ=Pacific/Auckland)"
(cd "$second" && umask 027 && env -u SOURCE_DATE_EPOCH CCACHE_DISABLE=1 TZ=Pacific/Auckland make --no-print-directory package) \
    > "$work/b.log" 2>&1 \
    || { tail -30 "$work/b.log"; echo "reproducible: make package failed in $second (log: $work/b.log)" >&2; exit 1; }

status=0
for file in "$first"/dist/*; do
    name="$(basename "$file")"
    other="$second/dist/$name"
    if [ -f "$other" ] && cmp -s "$file" "$other"; then
        echo "reproducible: same   $(sha256sum "$file" | cut -d' ' -f1)  $name"
    else
        echo "reproducible: DIFFER $name" >&2
        status=1
    fi
done
[ "$(ls "$first/dist" | wc -l)" -eq "$(ls "$second/dist" | wc -l)" ] || { echo "reproducible: the clones wrote different files" >&2; status=1; }
[ "$(ls "$first/dist" | wc -l)" -gt 0 ] || { echo "reproducible: no package was written" >&2; status=1; }

if [ $status -ne 0 ]; then
    # Where they differ, as a start for the search.
    for side in a b; do
        dir="$work/unpacked-$side"; mkdir -p "$dir/deb" "$dir/tar"
        clone="$first"; [ $side = b ] && clone="$second"
        for deb in "$clone"/dist/*.deb; do if [ -e "$deb" ]; then dpkg-deb -R "$deb" "$dir/deb"; fi; done
        for tgz in "$clone"/dist/*.tar.gz; do if [ -e "$tgz" ]; then tar -xzf "$tgz" -C "$dir/tar"; fi; done
    done
    diff -r "$work/unpacked-a" "$work/unpacked-b" >&2 || true
    echo "reproducible: FAILED: the two clones' packages differ (trees in $work)" >&2
    exit 1
fi
echo "reproducible: both clones gave byte-identical packages ($((SECONDS - start)) s)"
