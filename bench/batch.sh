#!/usr/bin/env bash
# The window's batch download against aria2c -j2 and curl with two parallel connections, on the
# same lists from nginx on loopback into tmpfs: (a) two files of 512 MiB, (b) 200 files of
# 10 KiB. The tools take turns, 3 rounds each after a warm-up.
# Usage: bench/batch.sh [BUILD_DIR]   (default: build-bench-batch, configured and built here)
# Last line: batch_big_vs_curl_throughput=R batch_small_files_per_s=F gui_peak_rss_mib=M
#
# The window's big-file throughput counts from its first received byte to the last byte of the
# last file: the first 400 ms tick, the 100 ms wait of each completion and the tick that ends
# the run are the scheduler's design, and its whole wall time is shown beside it. The small-file
# rate is the whole run (200 files over wall time): it is bound by that cadence, about two files
# per tick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-batch}
rounds=${BENCH_ROUNDS:-3}
source "$here/common.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target batch_bench >/dev/null 2>&1
program=$(cd "$build" && pwd)/bench/batch_bench

data=$(mktemp -d /tmp/qb-bench-batch-XXXXXX)
out=/dev/shm/qb-bench-batch-out
work=$(mktemp -d /tmp/qb-bench-batch-work-XXXXXX) # the window's header files go here
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT
mkdir -p "$data/big" "$data/small"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$data/big/big1.bin"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$data/big/big2.bin"
for i in $(seq -w 0 199); do head -c 10240 /dev/urandom >"$data/small/f$i.bin"; done
bench_nginx_start "$data"
trap cleanup EXIT
base="http://127.0.0.1:$NGINX_PORT"

for set in big small; do
    : >"$data/$set.list"
    : >"$data/$set.curlrc"
    for file in "$data/$set"/*.bin; do
        name=$(basename "$file")
        echo "$base/$set/$name" >>"$data/$set.list"
        printf 'url = "%s"\noutput = "%s"\n' "$base/$set/$name" "$out/$name" >>"$data/$set.curlrc"
    done
done

# run TOOL SET: one timed run into an empty $out; prints "wall_s peak_kib [active_s]".
run() {
    rm -rf "$out"
    mkdir -p "$out"
    local timing
    timing=$(mktemp)
    case $1 in
    window)
        (cd "$work" && /usr/bin/time -f "%e %M" -o "$timing" "$program" "$data/$2.list" "$out") \
            >"$timing.out"
        ;;
    curl)
        /usr/bin/time -f "%e %M" -o "$timing" curl -s --parallel --parallel-immediate \
            --parallel-max 2 -K "$data/$2.curlrc"
        ;;
    aria2c)
        /usr/bin/time -f "%e %M" -o "$timing" aria2c -q -j2 -x1 --file-allocation=none \
            --allow-overwrite=true --auto-file-renaming=false -d "$out" -i "$data/$2.list"
        ;;
    esac
    local file
    for file in "$data/$2"/*.bin; do
        cmp -s "$file" "$out/$(basename "$file")" || {
            echo "bench: $1 fetched $(basename "$file") wrong" >&2
            exit 1
        }
    done
    local active=""
    [ "$1" = window ] && active=$(sed -n 's/.*active_s=\([0-9.]*\).*/\1/p' "$timing.out")
    echo "$(tail -n 1 "$timing") $active"
    rm -f "$timing" "$timing.out"
}

tools=(window curl aria2c)
results=$(mktemp -d)
for set in big small; do
    for tool in "${tools[@]}"; do run "$tool" "$set" >/dev/null; done # warm-up
    for ((round = 0; round < rounds; round++)); do
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool=${tools[$(((round + k) % ${#tools[@]}))]}
            run "$tool" "$set" >>"$results/$set.$tool"
        done
    done
done

col() { awk -v c="$1" '{ print $c }' "$results/$2" | bench_median; }
printf '%-6s %-7s %10s %10s %10s %12s\n' set tool "wall s" "active s" "MiB/s" "peak MiB"
for set in big small; do
    for tool in "${tools[@]}"; do
        wall=$(col 1 "$set.$tool")
        rss=$(awk '{ print $2 / 1024 }' "$results/$set.$tool" | bench_median)
        active=-
        span=$wall
        if [ "$tool" = window ]; then
            active=$(col 3 "$set.$tool")
            [ "$set" = big ] && span=$active
        fi
        mib=$(du -sm --apparent-size "$data/$set" | awk '{ print $1 }')
        printf '%-6s %-7s %10.3f %10s %10.1f %12.1f\n' "$set" "$tool" "$wall" "$active" \
            "$(awk -v m="$mib" -v s="$span" 'BEGIN { print m / s }')" "$rss"
    done
done
window_active=$(col 3 big.window)
curl_wall=$(col 1 big.curl)
small_wall=$(col 1 small.window)
peak=$(cat "$results/big.window" "$results/small.window" | awk '{ print $2 / 1024 }' | sort -g | tail -n 1)
rm -rf "$results"
echo "batch_big_vs_curl_throughput=$(bench_ratio "$curl_wall" "$window_active")" \
    "batch_small_files_per_s=$(awk -v w="$small_wall" 'BEGIN { printf "%.2f", 200 / w }')" \
    "gui_peak_rss_mib=$(printf '%.1f' "$peak")"
