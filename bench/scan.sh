#!/usr/bin/env bash
# The page scan of the real window (offscreen) against grep: a generated page of 20 MiB with
# 100,000 links, scanned for the names between href=" and .zip; 5 alternating rounds.
# Usage: bench/scan.sh [BUILD_DIR]   (default: build-bench-app, configured and built here)
# Last line: scan_vs_grep_time=R scan_seconds=S
#   scan_seconds: median time of the handler, from the click until the sorted list of found
#   names is painted; grep: median wall time of the whole grep -o -i process.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-app}
source "$here/common.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
build=$(cd "$build" && pwd)
cmake --build "$build" -j2 --target scan_bench >/dev/null
program=$build/bench/scan_bench

work=$(mktemp -d /tmp/qb-bench-scan-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# One link per line, names in mixed case so that the sort has to fold, each line padded so
# that the page comes to about 20 MiB.
awk 'BEGIN {
    srand(7)
    pad = sprintf("%99s", ""); gsub(/ /, "x", pad)
    for (i = 0; i < 100000; i++) {
        name = sprintf("%s%06d-%08x", (i % 3 == 0) ? "Setup-" : ((i % 3 == 1) ? "data_" : "ARCHIVE-"), (i * 7919) % 100000, int(rand() * 4294967295))
        printf "<tr><td><a href=\"files/%s.zip\">%s</a></td><td class=\"%s\">%d</td></tr>\r\n", name, name, pad, i
    }
}' >Temp1.htm
echo "page: $(stat -c %s Temp1.htm) bytes, $(grep -c -i 'href="' Temp1.htm) links"

grep_names=$(grep -o -i 'href="[^"]*\.zip' Temp1.htm | wc -l)
scan_line=$(QT_QPA_PLATFORM=offscreen "$program")
echo "scan: $scan_line; grep: names=$grep_names"
[ "${scan_line%% *}" = "names=$grep_names" ] || { echo "bench: scan and grep disagree" >&2; exit 1; }

now() { date +%s.%N; }
scan_times=()
grep_times=()
for round in 1 2 3 4 5; do
    for k in 0 1; do
        if [ $(((round + k) % 2)) -eq 0 ]; then
            line=$(QT_QPA_PLATFORM=offscreen "$program")
            scan_times+=("${line##*seconds=}")
        else
            start=$(now)
            grep -o -i 'href="[^"]*\.zip' Temp1.htm >/dev/null
            grep_times+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }')")
        fi
    done
done
scan=$(bench_median "${scan_times[@]}")
grep_s=$(bench_median "${grep_times[@]}")
printf '%-6s %10s\n' tool "median s" scan "$scan" grep "$grep_s"
echo "scan_vs_grep_time=$(bench_ratio "$scan" "$grep_s") scan_seconds=$scan"
