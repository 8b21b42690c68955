#!/usr/bin/env bash
# Runs a fuzzer on its committed seed corpus.
#   run-fuzzer.sh [--fresh] FUZZER WORKDIR SEEDS [libFuzzer options...]
# Inputs it finds go to WORKDIR/corpus, so the committed seeds never change and a longer run
# picks up where the last one stopped (--fresh starts from the seeds alone). A crash, leak or
# timeout leaves its input in WORKDIR as crash-*, leak-* or timeout-*; replay it with
# FUZZER WORKDIR/crash-...
set -euo pipefail
fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi
fuzzer="$1"; work="$2"; seeds="$3"; shift 3

[ "$fresh" -eq 0 ] || rm -rf "$work/corpus"
mkdir -p "$work/corpus"
# One input must take well under a second; ten means the plug-in would hang a host.
exec "$fuzzer" -artifact_prefix="$work/" -max_len=4096 -timeout=10 -print_final_stats=1 "$@" "$work/corpus" "$seeds"
