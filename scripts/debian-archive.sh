#!/usr/bin/env bash
# Prints the address of the main Debian archive this machine's apt uses, from one-line 'deb'
# entries or deb822 'URIs:' fields, without a trailing slash; fails if there is none. The set-up
# scripts fetch JUCE's source and the release sysroot from it, so no address is written down.
set -euo pipefail

files=()
[ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -gt 0 ] || exit 1

uri="$(
    {
        # one-line form: deb [options] URI suite components
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]].*/\2/p' "${files[@]}"
        # deb822 form
        sed -n -E 's/^[[:space:]]*URIs:[[:space:]]*([^[:space:]]+).*/\1/p' "${files[@]}"
    } | grep -v -E 'security|snapshot|nodesource|google' | grep -E '/debian/?$' | head -n 1
)"
[ -n "$uri" ] || exit 1
echo "${uri%/}"
