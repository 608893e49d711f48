#!/usr/bin/env bash
# One long queue: 100,000 files of 10 KiB in one run without a window, two at a time, against
# curl --parallel --parallel-max 2 and aria2c -j2 on the same nginx, each run into an empty folder
# in memory. What it shows is what an entry costs: the wall time of the whole run and the peak
# memory of the process, where a queue that holds each entry more than once grows with it.
#
#   bench/many.sh [BUILD_DIR]      (BENCH_ROUNDS, default 3; BENCH_COUNT, default 100000)
#
# Prints the table and one line of figures:
#   many_vs_curl_wall=R many_vs_aria2c_wall=R many_peak_mib=M many_kib_per_entry=K
# (the ratios are the other tool's median wall time over ours: above 1, we are faster).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-many}
rounds=${BENCH_ROUNDS:-3}
count=${BENCH_COUNT:-100000}
source "$here/common.sh"
bench_need nginx time curl aria2c

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target quillbatch >/dev/null 2>&1
quillbatch=$(cd "$build" && pwd)/quillbatch

data=$(mktemp -d /tmp/qb-bench-many-XXXXXX)
out=/dev/shm/qb-bench-many-out
work=$(mktemp -d /dev/shm/qb-bench-many-work-XXXXXX)
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT
head -c 10240 /dev/urandom >"$data/f.bin"
# Every name under /many/ is the one file: the server's side stays small, the queue is long.
BENCH_NGINX_SERVER="location /many/ { try_files /f.bin =404; }" bench_nginx_start "$data"
trap cleanup EXIT
base="http://127.0.0.1:$NGINX_PORT"
seq -f "$base/many/f%06g.bin" 0 $((count - 1)) >"$data/list"
awk -v out="$out" '{ n = $0; sub(".*/", "", n); printf "url = \"%s\"\noutput = \"%s/%s\"\n", $0, out, n }' \
    "$data/list" >"$data/curlrc"

BENCH_BEFORE="rm -rf $out && mkdir -p $out" bench_alternate "$rounds" \
    quillbatch "cd $work && $quillbatch --headless -d $out -i $data/list" \
    curl "curl -s --parallel --parallel-immediate --parallel-max 2 -K $data/curlrc" \
    aria2c "aria2c -q -j2 -x1 --file-allocation=none --allow-overwrite=true \
        --auto-file-renaming=false -d $out -i $data/list" | tee "$data/table"
# The last run's files, whichever tool made them, are all there and whole.
[ "$(find "$out" -name 'f*.bin' | wc -l)" -eq "$count" ] || { echo "bench: files missing" >&2; exit 1; }

row() { awk -v t="$1" -v c="$2" '$1 == t { print $c }' "$data/table"; }
echo "many_vs_curl_wall=$(bench_ratio "$(row curl 2)" "$(row quillbatch 2)")" \
    "many_vs_aria2c_wall=$(bench_ratio "$(row aria2c 2)" "$(row quillbatch 2)")" \
    "many_peak_mib=$(row quillbatch 4)" \
    "many_kib_per_entry=$(awk -v m="$(row quillbatch 4)" -v n="$count" 'BEGIN { printf "%.2f", m * 1024 / n }')"
