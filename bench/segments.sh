#!/usr/bin/env bash
# One file over several connections from a server that holds each connection back: one 64 MiB
# file from nginx on loopback with limit_rate 2m per connection, into tmpfs. Quillbatch from
# the command line with -x 4 against aria2c -x4 -s4 -k4M and against one connection (curl),
# BENCH_ROUNDS alternating rounds each (default 3) after a warm-up that checks every tool's file
# (none with BENCH_WARMUP=0).
# Usage: bench/segments.sh [BUILD_DIR]   (default: build-bench-segments, configured and built here)
# Last line: seg4_vs_aria2c=R seg4_vs_single=R
#   (aria2c's and curl's median wall times over ours: above 1, we are faster)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-segments}
rounds=${BENCH_ROUNDS:-3}
warmup=${BENCH_WARMUP:-1}
source "$here/common.sh"
bench_need nginx time curl aria2c

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target quillbatch >/dev/null 2>&1
quillbatch=$(cd "$build" && pwd)/quillbatch
[ -x "$quillbatch" ] || quillbatch=$(find "$build" -maxdepth 2 -type f -name quillbatch -perm -u+x | head -n 1)

data=$(mktemp -d /tmp/qb-bench-segments-XXXXXX)
out=$(mktemp -d /dev/shm/qb-bench-segments-out-XXXXXX)
work=$(mktemp -d /dev/shm/qb-bench-segments-work-XXXXXX)
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT
head -c $((64 * 1024 * 1024)) /dev/urandom >"$data/big.bin"
BENCH_NGINX_SERVER="location / { limit_rate 2m; }" bench_nginx_start "$data"
trap cleanup EXIT
url="http://127.0.0.1:$NGINX_PORT/big.bin"

seg4="cd $work && $quillbatch --headless --dest $out -x 4 --per-host 4 --download --quit $url"
aria="aria2c -q -x4 -s4 -k4M --file-allocation=none --allow-overwrite=true -d $out -o big.bin $url"
single="curl -s -o $out/big.bin $url"
export BENCH_BEFORE="rm -f $out/big.bin $out/big.bin.part $out/big.bin.part.ranges $out/big.bin.aria2"
if [ "$warmup" -ne 0 ]; then
    bench_warm_up "$out/big.bin" "$data/big.bin" seg4 "$seg4" aria2c "$aria" single "$single"
fi

table=$(bench_alternate "$rounds" seg4 "$seg4" aria2c "$aria" single "$single")
echo "$table"
row() { echo "$table" | awk -v n="$1" '$1 == n { print $2 }'; }
echo "seg4_vs_aria2c=$(bench_ratio "$(row aria2c)" "$(row seg4)")" \
    "seg4_vs_single=$(bench_ratio "$(row single)" "$(row seg4)")"
