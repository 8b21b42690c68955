#!/usr/bin/env bash
# What the given ELF files (the bundles' shared objects) ask of the system, as the rows of a
# Markdown table: every library they link directly and, for each family of symbol versions it
# exports (GLIBC_, GLIBCXX_, ...), the newest version they need and the symbols needing it
# (the first three by name).
# A library without symbol versions gets one row with a dash. The table in docs/packaging.md is
# this output.
#   scripts/bundle-needs.sh FILE...
set -euo pipefail
export LC_ALL=C
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

for f in "$@"; do
    # "index file version" for every version the file needs, then "sym index name" for every
    # undefined dynamic symbol with a version.
    readelf -VW "$f" | awk '
        /^Version needs section/ { needs = 1; next }
        needs && /File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
        needs && /Name:/ {
            for (i = 1; i <= NF; i++) { if ($i == "Name:") name = $(i + 1); if ($i == "Version:") index_ = $(i + 1) }
            print "ver", index_, file, name
        }'
    readelf --dyn-syms -W "$f" | awk '$7 == "UND" && $8 ~ /@/ {
        split($8, parts, "@"); index_ = $9; gsub(/[()]/, "", index_); print "sym", index_, parts[1] }'
    readelf -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/lib \1/p'
    echo "end"
done | awk '
    # Versions are compared part by part as numbers: GLIBC_2.9 < GLIBC_2.35.
    function newer(a, b,    pa, pb, na, nb, i) {
        na = split(a, pa, /[._]/); nb = split(b, pb, /[._]/)
        for (i = 2; i <= (na > nb ? na : nb); i++) {
            if (pa[i] + 0 > pb[i] + 0) return 1
            if (pa[i] + 0 < pb[i] + 0) return 0
        }
        return 0
    }
    $1 == "ver" { file[$2] = $3; version[$2] = $4; next }
    $1 == "sym" { users[file[$2] SUBSEP version[$2]] = users[file[$2] SUBSEP version[$2]] SUBSEP $3; next }
    $1 == "lib" { libs[$2] = 1; next }
    $1 == "end" {
        for (i in file) {
            family = version[i]; sub(/[0-9._]+$/, "", family)
            key = file[i] SUBSEP family
            if (!(key in newest) || newer(version[i], newest[key])) newest[key] = version[i]
            families[file[i]] = 1
        }
        for (k in users) allusers[k] = allusers[k] users[k]
        delete file; delete version; delete users
    }
    END {
        for (lib in libs) {
            if (!(lib in families)) { print "| `" lib "` | - | - |"; continue }
            for (key in newest) {
                split(key, kf, SUBSEP)
                if (kf[1] != lib) continue
                n = split(allusers[lib SUBSEP newest[key]], names, SUBSEP)
                delete seen; list = ""
                for (j = 2; j <= n; j++) if (!(names[j] in seen)) { seen[names[j]] = 1; sorted[++count] = names[j] }
                # a plain insertion sort keeps this to POSIX awk
                for (a = 2; a <= count; a++) { v = sorted[a]; b = a - 1; while (b >= 1 && sorted[b] > v) { sorted[b + 1] = sorted[b]; b-- } sorted[b + 1] = v }
                for (a = 1; a <= count && a <= 3; a++) list = list (a > 1 ? ", " : "") "`" sorted[a] "`"
                if (count > 3) list = list " and " (count - 3) " more"
                delete sorted; count = 0
                print "| `" lib "` | `" newest[key] "` | " (list == "" ? "-" : list) " |"
            }
        }
    }' | sort
