#!/usr/bin/env bash
# THttpClient::Get (input file mode) over https against curl, which uses the same TLS library:
# one 1 GiB file from nginx on loopback into /dev/shm, one warm-up and then 5 alternating runs
# each. The certificates are made for the run; both clients trust the run's CA.
# Usage: bench/https_get.sh [BUILD_DIR]   (default: build-http-bench, configured and built here)
# Last line: https_vs_curl_throughput=R https_vs_curl_cpu=R
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-http-bench}
source "$here/common.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_APP=OFF -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target http_get_bench >/dev/null
program=$build/bench/http_get_bench

data=$(mktemp -d /tmp/qb-bench-data-XXXXXX)
certs=$(mktemp -d /tmp/qb-bench-certs-XXXXXX)
out=/dev/shm/qb-bench-https-get.bin
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$certs"
    rm -f "$out"
}
trap cleanup EXIT

# A test CA and a certificate for 127.0.0.1 signed by it.
bench_make_certs "$certs"

head -c $((1024 * 1024 * 1024)) /dev/urandom >"$data/big.bin"
bench_nginx_start "$data" "$certs/server.pem" "$certs/server.key"
trap cleanup EXIT
url="https://127.0.0.1:$NGINX_PORT/big.bin"

commands=("SSL_CERT_FILE=$certs/ca.pem $program $url $out"
          "curl -s --cacert $certs/ca.pem -o $out $url")
export BENCH_BEFORE="rm -f $out"
bench_warm_up "$out" "$data/big.bin" https "${commands[0]}" curl "${commands[1]}"

table=$(bench_alternate 5 https "${commands[0]}" curl "${commands[1]}")
echo "$table"
row() { echo "$table" | awk -v n="$1" '$1 == n { print $2, $3 }'; }
read -r https_wall https_cpu <<<"$(row https)"
read -r curl_wall curl_cpu <<<"$(row curl)"
echo "https_vs_curl_throughput=$(bench_ratio "$curl_wall" "$https_wall") https_vs_curl_cpu=$(bench_ratio "$https_cpu" "$curl_cpu")"
