#!/usr/bin/env bash
# The window's batch download against aria2c -j2 and curl with two parallel connections, on the
# same lists from nginx on loopback into tmpfs: (a) two files of 512 MiB, (b) 1,000 files of
# 10 KiB. The tools take turns, BENCH_ROUNDS rounds each (default 3) after a warm-up (none with
# BENCH_WARMUP=0). Then the whole program as a user runs it from the command line
# (quillbatch --headless --dest D --queue Q --download --quit), alternating with curl -s -o:
# (c) one file of 10 KiB, (d) one file of 1 GiB. Last, (e) the 1,000 small files spread over two
# servers (127.0.0.1 and 127.0.0.2), four at a time: the window with "Files at a time" 4 against
# aria2c -j4 and curl with four parallel connections. Then (f) the 1,000 small files from the
# command line into an empty folder, alternating with a second pass over them with --newer into
# a folder that holds them all already: the second pass asks about every file and moves no body.
# Usage: bench/batch.sh [BUILD_DIR]   (default: build-bench-batch, configured and built here)
# Last line: batch_big_vs_curl_throughput=R batch_small_files_per_s=F
#   batch_small_vs_curl_files=R one_file_seconds=S cli_big_vs_curl_wall=R gui_peak_rss_mib=M
#   spread_j4_files_per_s=F spread_j4_vs_curl_files=R newer_pass_vs_first=R
#
# The window's big-file throughput counts from its first received byte to the last byte of the
# last file; its whole wall time is shown beside it. The small-file
# rate is the whole run (1,000 files over wall time), and batch_small_vs_curl_files is that rate
# over curl's. one_file_seconds is the median wall time of the whole process for one small file;
# cli_big_vs_curl_wall is curl's wall time over ours for the 1 GiB file (above 1: we are faster).
# newer_pass_vs_first is the --newer pass's wall time over the first pass's (below 1: asking is
# cheaper than fetching).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-bench-batch}
rounds=${BENCH_ROUNDS:-3}
warmup=${BENCH_WARMUP:-1}
small_count=1000
source "$here/common.sh"
bench_need nginx time curl aria2c

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target batch_bench quillbatch >/dev/null 2>&1
program=$(cd "$build" && pwd)/bench/batch_bench
quillbatch=$(cd "$build" && pwd)/quillbatch
[ -x "$quillbatch" ] || quillbatch=$(find "$build" -maxdepth 2 -type f -name quillbatch -perm -u+x | head -n 1)

data=$(mktemp -d /tmp/qb-bench-batch-XXXXXX)
out=/dev/shm/qb-bench-batch-out
# The window's header files go here. In tmpfs like the downloads: every file the tools write
# goes to memory, so that a disk's journal (a new inode for each header file) is no part of a
# comparison in which curl and aria2c write nothing but the downloads.
work=$(mktemp -d /dev/shm/qb-bench-batch-work-XXXXXX)
cleanup() {
    bench_nginx_stop
    rm -rf "$data" "$out" "$work"
}
trap cleanup EXIT
mkdir -p "$data/big" "$data/small" "$data/huge"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$data/big/big1.bin"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$data/big/big2.bin"
cat "$data/big/big1.bin" "$data/big/big2.bin" >"$data/huge/huge.bin"
for i in $(seq -w 0 $((small_count - 1))); do head -c 10240 /dev/urandom >"$data/small/f$i.bin"; done
bench_nginx_start "$data"
trap cleanup EXIT
base="http://127.0.0.1:$NGINX_PORT"

# spread: the small files again, every other one from the second server.
for set in big small spread; do
    : >"$data/$set.list"
    : >"$data/$set.curlrc"
    folder=$set
    [ "$set" = spread ] && folder=small
    n=0
    for file in "$data/$folder"/*.bin; do
        name=$(basename "$file")
        host=$base
        [ "$set" = spread ] && [ $((n++ % 2)) -eq 1 ] && host="http://127.0.0.2:$NGINX_PORT"
        echo "$host/$folder/$name" >>"$data/$set.list"
        printf 'url = "%s"\noutput = "%s"\n' "$host/$folder/$name" "$out/$name" >>"$data/$set.curlrc"
    done
done

# run TOOL SET: one timed run into an empty $out, two transfers at a time (four for the spread
# set); prints "wall_s peak_kib [active_s]".
run() {
    rm -rf "$out"
    mkdir -p "$out"
    local timing at_once=2 folder=$2
    [ "$2" = spread ] && at_once=4 && folder=small
    timing=$(mktemp)
    case $1 in
    window)
        (cd "$work" && QB_BATCH_SLOTS=$at_once /usr/bin/time -f "%e %M" -o "$timing" \
            "$program" "$data/$2.list" "$out") >"$timing.out"
        ;;
    curl)
        /usr/bin/time -f "%e %M" -o "$timing" curl -s --parallel --parallel-immediate \
            --parallel-max "$at_once" -K "$data/$2.curlrc"
        ;;
    aria2c)
        /usr/bin/time -f "%e %M" -o "$timing" aria2c -q -j"$at_once" -x1 --file-allocation=none \
            --allow-overwrite=true --auto-file-renaming=false -d "$out" -i "$data/$2.list"
        ;;
    esac
    local file
    for file in "$data/$folder"/*.bin; do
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
for set in big small spread; do
    if [ "$warmup" != 0 ]; then
        for tool in "${tools[@]}"; do run "$tool" "$set" >/dev/null; done
    fi
    for ((round = 0; round < rounds; round++)); do
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool=${tools[$(((round + k) % ${#tools[@]}))]}
            run "$tool" "$set" >>"$results/$set.$tool"
        done
    done
done

col() { awk -v c="$1" '{ print $c }' "$results/$2" | bench_median; }
printf '%-6s %-7s %10s %10s %10s %12s\n' set tool "wall s" "active s" "MiB/s" "peak MiB"
for set in big small spread; do
    for tool in "${tools[@]}"; do
        wall=$(col 1 "$set.$tool")
        rss=$(awk '{ print $2 / 1024 }' "$results/$set.$tool" | bench_median)
        active=-
        span=$wall
        if [ "$tool" = window ]; then
            active=$(col 3 "$set.$tool")
            [ "$set" = big ] && span=$active
        fi
        folder=$set
        [ "$set" = spread ] && folder=small
        mib=$(du -sm --apparent-size "$data/$folder" | awk '{ print $1 }')
        printf '%-6s %-7s %10.3f %10s %10.1f %12.1f\n' "$set" "$tool" "$wall" "$active" \
            "$(awk -v m="$mib" -v s="$span" 'BEGIN { print m / s }')" "$rss"
    done
done
window_active=$(col 3 big.window)
curl_wall=$(col 1 big.curl)
small_wall=$(col 1 small.window)
small_curl_wall=$(col 1 small.curl)
spread_wall=$(col 1 spread.window)
spread_curl_wall=$(col 1 spread.curl)
peak=$(cat "$results/big.window" "$results/small.window" | awk '{ print $2 / 1024 }' | sort -g | tail -n 1)
rm -rf "$results"

# The whole program from the command line, each run into an empty folder (it would otherwise
# skip the file that is already there).
head -n 1 "$data/small.list" >"$data/one.list"
echo "$base/huge/huge.bin" >"$data/huge.list"
cli() { # cli NAME LIST URL: prints bench_alternate's table for quillbatch against curl
    BENCH_BEFORE="rm -rf $out && mkdir -p $out" bench_alternate "$((rounds + 2))" \
        quillbatch "cd $work && $quillbatch --headless --dest $out --queue $data/$2 --download --quit" \
        curl "curl -s -o $out/$(basename "$3") $3"
}
one_table=$(cli one one.list "$(cat "$data/one.list")")
huge_table=$(cli huge huge.list "$base/huge/huge.bin")
printf '\none file of 10 KiB, whole process\n%s\none file of 1 GiB, whole process\n%s\n' \
    "$one_table" "$huge_table"
# The second pass's folder is filled once; every --newer run over it finds every file unchanged.
filled=$(mktemp -d /dev/shm/qb-bench-batch-filled-XXXXXX)
trap 'cleanup; rm -rf "$filled"' EXIT
(cd "$work" && "$quillbatch" --headless --dest "$filled" --queue "$data/small.list" --download \
    --quit >/dev/null)
newer_table=$(BENCH_BEFORE="rm -rf $out && mkdir -p $out" bench_alternate "$((rounds + 2))" \
    first "cd $work && $quillbatch --headless --dest $out --queue $data/small.list --download --quit" \
    newer "cd $work && $quillbatch --headless --dest $filled --queue $data/small.list --newer --download --quit")
printf '\n1,000 files of 10 KiB, whole process: a first pass and a second with --newer\n%s\n' \
    "$newer_table"
row() { awk -v n="$2" '$1 == n { print $2 }' <<<"$1"; }
one_seconds=$(row "$one_table" quillbatch)
huge_ratio=$(bench_ratio "$(row "$huge_table" curl)" "$(row "$huge_table" quillbatch)")
newer_ratio=$(awk -v n="$(row "$newer_table" newer)" -v f="$(row "$newer_table" first)" \
    'BEGIN { printf "%.4f", n / f }')

echo "batch_big_vs_curl_throughput=$(bench_ratio "$curl_wall" "$window_active")" \
    "batch_small_files_per_s=$(awk -v n="$small_count" -v w="$small_wall" 'BEGIN { printf "%.2f", n / w }')" \
    "batch_small_vs_curl_files=$(awk -v c="$small_curl_wall" -v w="$small_wall" 'BEGIN { printf "%.4f", c / w }')" \
    "one_file_seconds=$(printf '%.4f' "$one_seconds")" \
    "cli_big_vs_curl_wall=$huge_ratio" \
    "gui_peak_rss_mib=$(printf '%.1f' "$peak")" \
    "spread_j4_files_per_s=$(awk -v n="$small_count" -v w="$spread_wall" 'BEGIN { printf "%.2f", n / w }')" \
    "spread_j4_vs_curl_files=$(awk -v c="$spread_curl_wall" -v w="$spread_wall" 'BEGIN { printf "%.4f", c / w }')" \
    "newer_pass_vs_first=$newer_ratio"
