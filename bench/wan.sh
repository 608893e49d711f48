#!/usr/bin/env bash
# The window's batch download over a link with real round trips, against curl with two parallel
# connections, aria2c -j2 and wget (when installed). Loopback answers in microseconds and hides
# every round trip a tool pays per file; here bench/wan_relay.cpp sits between the tools and
# nginx and delays every byte by half a round trip each way (a new connection's first bytes by
# one round trip more, as TCP's handshake would).
#   (a) 200 files of 10 KiB over http, (b) the same over https (a CA made for the run), both at
#   20 ms round trip, two transfers at a time (wget fetches one after the other);
#   (c) one file of 100 MiB over http, the link paced to 100 Mbit/s;
#   (d) the 200 small files over https from an nginx with HTTP/2 on, the program from the
#   command line (cli: quillbatch --headless, as the other tools run) and the window, against
#   curl --parallel with its defaults (50 streams), curl --parallel-max 2, wget2 --max-threads=2
#   and aria2c -j2 (HTTP/1.1 only); (e) the big file over HTTP/2 through the paced link,
#   against ours over HTTP/1.1.
# The tools take turns, BENCH_ROUNDS rounds each (default 5; 3 for the big file), after a warm-up
# round; the medians of the wall times are compared.
# Usage: bench/wan.sh [BUILD_DIR]   (default: build-bench-batch, configured and built here)
# Last lines: wan_small_http_vs_curl=R wan_small_https_vs_curl=R wan_big_vs_curl=R
#   wan_h2_small_vs_curl=R wan_h2_small_vs_wget2=R wan_h2_big_vs_http1=R
#   each peer's median wall time over ours (above 1: we are faster): the window's for the
#   HTTP/1.1 cases, the command line's for the HTTP/2 small files; the last one our HTTP/1.1
#   over our HTTP/2 for the big file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-batch}
rounds=${BENCH_ROUNDS:-5}
big_rounds=${BENCH_BIG_ROUNDS:-3}
rtt_ms=20
small_count=200
source "$here/common.sh"
bench_need nginx time curl aria2c wget2

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target batch_bench wan_relay quillbatch >/dev/null
program=$(cd "$build" && pwd)/bench/batch_bench
quillbatch=$(cd "$build" && pwd)/quillbatch
relay_program=$(cd "$build" && pwd)/bench/wan_relay

data=$(mktemp -d /tmp/qb-bench-wan-XXXXXX)
out=/dev/shm/qb-bench-wan-out
work=$(mktemp -d /dev/shm/qb-bench-wan-work-XXXXXX)
# The window's runtime folder, which Qt asks for and the machine may not have.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
RELAY_PID=
relay_stop() {
    if [ -n "$RELAY_PID" ]; then
        kill "$RELAY_PID" 2>/dev/null || true
        wait "$RELAY_PID" 2>/dev/null || true
        RELAY_PID=
    fi
}
cleanup() {
    relay_stop
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT

# relay_start TARGET_PORT [MBIT_PER_S]: sets RELAY_PORT.
relay_start() {
    "$relay_program" "$1" "$rtt_ms" ${2:+"$2"} >"$data/relay.out" &
    RELAY_PID=$!
    local i
    for i in $(seq 100); do
        RELAY_PORT=$(awk '$1 == "port" { print $2 }' "$data/relay.out")
        [ -n "$RELAY_PORT" ] && return 0
        sleep 0.05
    done
    echo "bench: the relay did not start" >&2
    exit 1
}

certs=$data/certs
mkdir -p "$certs" "$data/small" "$data/big"
bench_make_certs "$certs"
for i in $(seq -w 0 $((small_count - 1))); do head -c 10240 /dev/urandom >"$data/small/f$i.bin"; done
head -c $((100 * 1024 * 1024)) /dev/urandom >"$data/big/big.bin"

tools=(window curl aria2c)
command -v wget >/dev/null 2>&1 && tools+=(wget)

# lists SET BASE: the address list and curl's configuration of a set, from BASE.
lists() {
    : >"$data/$1.list"
    : >"$data/$1.curlrc"
    local file name
    for file in "$data/$1"/*.bin; do
        name=$(basename "$file")
        echo "$2/$1/$name" >>"$data/$1.list"
        printf 'url = "%s"\noutput = "%s"\n' "$2/$1/$name" "$out/$name" >>"$data/$1.curlrc"
    done
}

# run TOOL SET: one timed run into an empty $out, checked byte for byte; prints the wall seconds,
# taken around the tool to the microsecond (a run of HTTP/2 small files lasts a tenth of a
# second, where time's hundredths would be too coarse).
run() {
    rm -rf "$out"
    mkdir -p "$out"
    local ca=$certs/ca.pem start end
    start=$(date +%s%N)
    case $1 in
    window)
        (cd "$work" && SSL_CERT_FILE=$ca QB_BATCH_SLOTS=2 "$program" "$data/$2.list" "$out") \
            >/dev/null
        ;;
    window1)
        # The same over HTTP/1.1 only, as "Use HTTP/2 where the server offers it" off makes it.
        (cd "$work" && SSL_CERT_FILE=$ca QB_BATCH_SLOTS=2 QB_BATCH_HTTP1=1 \
            "$program" "$data/$2.list" "$out") >/dev/null
        ;;
    cli)
        # The program from the command line, without a window, as a script runs it.
        (cd "$work" && "$quillbatch" --headless --ca-file "$ca" -d "$out" -i "$data/$2.list" \
            --quiet) >/dev/null
        ;;
    curl)
        curl -s --no-progress-meter --cacert "$ca" --parallel --parallel-immediate \
            --parallel-max 2 -K "$data/$2.curlrc"
        ;;
    curl50)
        curl -s --no-progress-meter --cacert "$ca" --parallel -K "$data/$2.curlrc"
        ;;
    wget2)
        wget2 -q --max-threads=2 --no-hsts --no-ocsp --ca-certificate="$ca" -P "$out" \
            -i "$data/$2.list"
        ;;
    aria2c)
        aria2c -q -j2 -x1 --file-allocation=none --ca-certificate="$ca" --allow-overwrite=true \
            --auto-file-renaming=false -d "$out" -i "$data/$2.list"
        ;;
    wget)
        wget -q --ca-certificate="$ca" -P "$out" -i "$data/$2.list"
        ;;
    esac
    end=$(date +%s%N)
    local file
    for file in "$data/$2"/*.bin; do
        cmp -s "$file" "$out/$(basename "$file")" || {
            echo "bench: $1 fetched $(basename "$file") wrong" >&2
            exit 1
        }
    done
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

results=$(mktemp -d)
# measure NAME SET ROUNDS: a warm-up round, then ROUNDS rounds with the order rotating, of the
# tools in "${tools[@]}".
measure() {
    local tool round k
    for tool in "${tools[@]}"; do run "$tool" "$2" >/dev/null; done
    for ((round = 0; round < $3; round++)); do
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool=${tools[$(((round + k) % ${#tools[@]}))]}
            run "$tool" "$2" >>"$results/$1.$tool"
        done
    done
}

# (a) and (b): the small files, through the relay to plain and to secure nginx.
bench_nginx_start "$data"
trap cleanup EXIT
relay_start "$NGINX_PORT"
lists small "http://127.0.0.1:$RELAY_PORT"
measure small_http small "$rounds"
relay_stop
bench_nginx_stop

bench_nginx_start "$data" "$certs/server.pem" "$certs/server.key"
trap cleanup EXIT
relay_start "$NGINX_PORT"
lists small "https://127.0.0.1:$RELAY_PORT"
measure small_https small "$rounds"
relay_stop
bench_nginx_stop

# (c) the big file over a paced link.
bench_nginx_start "$data"
trap cleanup EXIT
relay_start "$NGINX_PORT" 100
lists big "http://127.0.0.1:$RELAY_PORT"
measure big big "$big_rounds"
relay_stop
bench_nginx_stop

# (d) and (e): HTTP/2.
http1_tools=("${tools[@]}")
bench_nginx_start_h2() { BENCH_NGINX_HTTP2=1 bench_nginx_start "$data" "$certs/server.pem" "$certs/server.key"; }
bench_nginx_start_h2
trap cleanup EXIT
relay_start "$NGINX_PORT"
lists small "https://127.0.0.1:$RELAY_PORT"
tools=(cli window curl50 curl wget2 aria2c)
measure h2_small small "$rounds"
relay_stop
bench_nginx_stop

bench_nginx_start_h2
trap cleanup EXIT
relay_start "$NGINX_PORT" 100
lists big "https://127.0.0.1:$RELAY_PORT"
tools=(window window1)
measure h2_big big "$big_rounds"
relay_stop
bench_nginx_stop

median() { bench_median <"$results/$1.$2"; }
table() {
    local case tool
    printf '%-12s' case
    for tool in "${tools[@]}"; do printf '%10s' "$tool"; done
    printf '\n'
    for case in "$@"; do
        printf '%-12s' "$case"
        for tool in "${tools[@]}"; do printf '%10.4f' "$(median "$case" "$tool")"; done
        printf '\n'
    done
}
printf 'round trip %d ms; medians of wall seconds\n' "$rtt_ms"
h2_tools=(cli window curl50 curl wget2 aria2c)
tools=("${http1_tools[@]}")
table small_http small_https big
tools=("${h2_tools[@]}")
table h2_small
tools=(window window1)
table h2_big
ratio() { bench_ratio "$(median "$1" "$2")" "$(median "$1" "${3:-window}")"; }
echo "wan_small_http_vs_curl=$(ratio small_http curl) wan_small_https_vs_curl=$(ratio small_https curl)" \
    "wan_big_vs_curl=$(ratio big curl)"
echo "wan_h2_small_vs_curl=$(ratio h2_small curl50 cli) wan_h2_small_vs_wget2=$(ratio h2_small wget2 cli)" \
    "wan_h2_big_vs_http1=$(ratio h2_big window1)"
rm -rf "$results"
