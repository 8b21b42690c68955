#!/usr/bin/env bash
# kov-gate-render against ffmpeg's agate filter, SoX's compand and a plain copy through
# libsndfile (the floor: reading and writing alone), on one stereo 48 kHz 24-bit WAV of 10
# minutes, each on one thread, in turns within one run; then kov-gate-render's peak memory for
# files of 1, 10 and RENDER_BENCH_LONG_MINUTES (default 180) minutes. `make bench-render` runs it.
#   bench/render-bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail

build="$1"
rounds="${2:-5}"
long_minutes="${RENDER_BENCH_LONG_MINUTES:-180}"
render="$build/kov-gate-render"
make_audio="$build/bench/kov_render_bench_audio"
copy="$build/bench/kov_sndfile_copy"
work="$build/render-bench"
mkdir -p "$work"
for tool in "$render" "$make_audio" "$copy" ffmpeg sox /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "render-bench: $tool is missing" >&2; exit 1; }
done

# The programme files are kept for the next run; the outputs go at once.
for minutes in 1 10 "$long_minutes"; do
    [ -f "$work/take-$minutes.wav" ] || "$make_audio" "$work/take-$minutes.wav" "$minutes"
done
take="$work/take-10.wav"
trap 'rm -f "$work"/out-*' EXIT

# One run of a tool on a file, timed: prints "wall user sys maxrss_kib". The same gate in each:
# threshold -40 dB, 60 dB down below it, attack 1 ms, release 100 ms, peak detection, the louder
# channel keying both (neither peer has a hold); 24-bit output.
measure() {
    local tool="$1" in="$2" out="$work/out-$1.wav"
    local command
    case "$tool" in
        kov-gate-render) command=("$render" -q -j 1 --force "$in" -o "$out") ;;
        ffmpeg-agate) command=(ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -y -i "$in"
                               -af "agate=threshold=0.01:range=0.001:attack=1:release=100:ratio=9000:detection=peak:link=maximum"
                               -c:a pcm_s24le "$out") ;;
        sox-compand) command=(sox -D -V1 "$in" -b 24 "$out" compand 0.001,0.1 -120,-180,-40.1,-100.1,-40,-40 0 -90 0) ;;
        libsndfile-copy) command=("$copy" "$in" "$out") ;;
    esac
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${command[@]}" > /dev/null
    cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tools=(kov-gate-render ffmpeg-agate sox-compand libsndfile-copy)
echo "render-bench: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
echo "render-bench: load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "render-bench: $(dpkg-query -W -f='${Package} ${Version}, ' ffmpeg sox libsndfile1 | sed 's/, $//')"

declare -A walls cpus
for round in $(seq 1 "$rounds"); do
    # Each round starts with another tool, so a neighbour's load weighs on all alike.
    for i in "${!tools[@]}"; do
        tool="${tools[$(((i + round) % ${#tools[@]}))]}"
        read -r wall user sys _ < <(measure "$tool" "$take")
        walls[$tool]+="$wall "
        cpus[$tool]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
    done
done
echo "render-bench: load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "10 min stereo 48 kHz 24-bit WAV, median of $rounds rounds:"
echo
echo "| | wall s | CPU s | x real time | wall / kov-gate-render |"
echo "|---|---|---|---|---|"
kov_wall="$(tr ' ' '\n' <<< "${walls[kov-gate-render]}" | grep . | median)"
for tool in "${tools[@]}"; do
    wall="$(tr ' ' '\n' <<< "${walls[$tool]}" | grep . | median)"
    cpu="$(tr ' ' '\n' <<< "${cpus[$tool]}" | grep . | median)"
    awk -v t="$tool" -v w="$wall" -v c="$cpu" -v k="$kov_wall" 'BEGIN { printf "| %s | %.2f | %.2f | %.0f | %.2f |\n", t, w, c, 600 / w, w / k }'
done
ffmpeg_wall="$(tr ' ' '\n' <<< "${walls[ffmpeg-agate]}" | grep . | median)"
copy_wall="$(tr ' ' '\n' <<< "${walls[libsndfile-copy]}" | grep . | median)"
echo
awk -v k="$kov_wall" -v f="$ffmpeg_wall" -v c="$copy_wall" \
    'BEGIN { printf "kov-gate-render / ffmpeg agate: %.2f (goal < 1); kov-gate-render / libsndfile copy: %.2f (goal <= 2)\n", k / f, k / c }'

echo
echo "kov-gate-render's peak resident memory by file length:"
echo
echo "| file | peak RSS |"
echo "|---|---|"
for minutes in 1 10 "$long_minutes"; do
    read -r _ _ _ rss < <(measure kov-gate-render "$work/take-$minutes.wav")
    awk -v m="$minutes" -v b="$(stat -c %s "$work/take-$minutes.wav")" -v r="$rss" \
        'BEGIN { printf "| %s min (%.0f MB) | %.1f MiB |\n", m, b / 1e6, r / 1024 }'
done
