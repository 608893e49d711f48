#!/usr/bin/env bash
# The socket layer's receive path against curl: a 1 GiB file from nginx on loopback, fetched by
# our Writeln + CaptureFile and by `curl -s -o`, into the same file on tmpfs, alternating (one
# warm-up each, then 5 timed runs each). Then a capture held on a server that accepts and sends
# nothing, to see what an idle wait costs.
#
# Last line: capture_vs_curl_throughput=R capture_vs_curl_cpu=R idle_wait_cpu_pct=P
#   throughput: ours / curl (higher is better); cpu: our CPU seconds / curl's (lower is better);
#   idle: CPU percent of one core while the capture waits.
#
# Environment: BUILD_DIR (default build-sock-bench beside this folder), ROUNDS (default 5),
# SIZE_MB (default 1024), IDLE_SECONDS (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=common.sh
source "$here/common.sh"
bench_need nginx time curl

build=${BUILD_DIR:-$root/build-sock-bench}
rounds=${ROUNDS:-5}
size_mb=${SIZE_MB:-1024}
idle_seconds=${IDLE_SECONDS:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_APP=OFF -DQB_BUILD_TESTS=OFF \
    >/dev/null
cmake --build "$build" --target sock_capture_bench -j2 >/dev/null
bin=$build/bench/sock_capture_bench

data=$(mktemp -d /dev/shm/qb-sock-bench-XXXXXX)
out=$data/out/big.bin
mkdir -p "$data/www" "$data/out"
cleanup() {
    bench_nginx_stop
    rm -rf "$data"
}
trap cleanup EXIT

echo "writing a ${size_mb} MiB file on tmpfs..."
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$data/www/big.bin"
bench_nginx_start "$data/www"
trap cleanup EXIT # bench_nginx_start sets its own trap; ours also removes the data

url="http://127.0.0.1:$NGINX_PORT/big.bin"
ours="$bin get $NGINX_PORT /big.bin $out"
theirs="curl -s -o $out $url"

# Warm-up, and a check that both really fetch the whole file.
for command in "$ours" "$theirs"; do
    rm -f "$out"
    bash -c "$command" >/dev/null
    if ! cmp -s "$out" "$data/www/big.bin"; then
        echo "bench: '$command' did not fetch the file whole" >&2
        exit 1
    fi
done

export BENCH_BEFORE="rm -f $out"
table=$(bench_alternate "$rounds" capture "$ours" curl "$theirs")
echo "$table"

idle=$("$bin" idle "$idle_seconds" "$data/out/idle.bin")
echo "$idle"

awk -v idle="$idle" '
    $1 == "capture" { our_wall = $2; our_cpu = $3 }
    $1 == "curl" { curl_wall = $2; curl_cpu = $3 }
    END {
        split(idle, fields, /[= ]/)
        printf "capture_vs_curl_throughput=%.2f capture_vs_curl_cpu=%.2f idle_wait_cpu_pct=%.2f\n",
            curl_wall / our_wall, our_cpu / curl_cpu, fields[2]
    }' <<<"$table"
