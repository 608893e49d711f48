#!/usr/bin/env bash
# A long queue in the window: 10,000 files of 10 KiB (BENCH_COUNT) from nginx on loopback,
# two at a time, into an empty folder in memory, BENCH_ROUNDS runs (default 3). It measures
# what the queue's table costs the window: the press of "&Download", the time from it to the
# first byte, the GUI thread's share of the CPU during the run, and how late a 10 ms timer on
# the GUI thread fires at worst (the window's answer to the user).
#
#   bench/table.sh [BUILD_DIR]      (default: build-bench-table, configured and built here)
#
# Prints each run's line and the medians:
#   table_click_ms=C table_first_byte_ms=B table_gui_cpu_share=G table_worst_stall_ms=S
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-table}
rounds=${BENCH_ROUNDS:-3}
count=${BENCH_COUNT:-10000}
source "$here/common.sh"
bench_need nginx

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target table_bench >/dev/null 2>&1 || {
    echo "bench: table_bench does not build in $build" >&2
    exit 1
}
program=$(cd "$build" && pwd)/bench/table_bench

data=$(mktemp -d /tmp/qb-bench-table-XXXXXX)
out=/dev/shm/qb-bench-table-out-$$
work=$(mktemp -d /dev/shm/qb-bench-table-work-XXXXXX)
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT
# The window's own runtime folder, as a desktop session gives one.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
head -c 10240 /dev/urandom >"$data/f.bin"
# Every name under /many/ is the one file: the server's side stays small, the queue is long.
BENCH_NGINX_SERVER="location /many/ { try_files /f.bin =404; }" bench_nginx_start "$data"
trap cleanup EXIT
seq -f "http://127.0.0.1:$NGINX_PORT/many/f%06g.bin" 0 $((count - 1)) >"$data/list"

: >"$data/lines"
for _ in $(seq "$rounds"); do
    rm -rf "$out" && mkdir -p "$out"
    # The window works in the folder it starts in, where its header files go.
    (cd "$work" && "$program" "$data/list" "$out") | tee -a "$data/lines"
done
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" "$data/lines" | bench_median; }
echo "table_click_ms=$(field click_ms) table_first_byte_ms=$(field first_byte_ms)" \
    "table_gui_cpu_share=$(field gui_cpu_share) table_worst_stall_ms=$(field worst_stall_ms)"
