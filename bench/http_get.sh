#!/usr/bin/env bash
# THttpClient::Get (input file mode) against curl and wget: one 1 GiB file from nginx on
# loopback into /dev/shm, one warm-up and then 5 alternating runs each.
# Usage: bench/http_get.sh [BUILD_DIR]   (default: build-http-bench, configured and built here)
# Last line: get_vs_curl_throughput=R get_vs_curl_cpu=R get_peak_rss_mib=M
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-http-bench}
source "$here/common.sh"
bench_need nginx time curl wget

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_APP=OFF -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target http_get_bench >/dev/null
program=$build/bench/http_get_bench

data=$(mktemp -d /tmp/qb-bench-data-XXXXXX)
out=/dev/shm/qb-bench-http-get.bin
cleanup() {
    bench_nginx_stop
    rm -rf "$data"
    rm -f "$out"
}
trap cleanup EXIT
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$data/big.bin"
bench_nginx_start "$data"
trap cleanup EXIT
url="http://127.0.0.1:$NGINX_PORT/big.bin"

commands=("$program $url $out" "curl -s -o $out $url" "wget -q -O $out $url")
export BENCH_BEFORE="rm -f $out"
bench_warm_up "$out" "$data/big.bin" get "${commands[0]}" curl "${commands[1]}" wget "${commands[2]}"

table=$(bench_alternate 5 get "${commands[0]}" curl "${commands[1]}" wget "${commands[2]}")
echo "$table"
row() { echo "$table" | awk -v n="$1" '$1 == n { print $2, $3, $4 }'; }
read -r get_wall get_cpu get_rss <<<"$(row get)"
read -r curl_wall curl_cpu _ <<<"$(row curl)"
echo "get_vs_curl_throughput=$(bench_ratio "$curl_wall" "$get_wall") get_vs_curl_cpu=$(bench_ratio "$get_cpu" "$curl_cpu") get_peak_rss_mib=$get_rss"
