#!/usr/bin/env bash
# A long run through the command line: a queue of 2,000 entries against nginx on loopback, one
# entry in twenty a bad one (404, a refused port, a host name that cannot exist, a server that
# resets in the middle of the body), run as
#   quillbatch --headless --dest DIR --queue FILE --download --quit
# Every good file must arrive with the SHA-256 of its original and every bad entry must be
# reported as failed. Memory must stay flat: the peak RSS of the first 200 entries and of all
# 2,000 are printed side by side.
# Usage: bench/soak.sh [BUILD_DIR]   (default: build-soak, configured and built here)
# Last line: soak_entries=N soak_good_ok=G soak_bad_failed=B soak_problems=P
#            soak_peak_rss_200_kib=R1 soak_peak_rss_2000_kib=R2 soak_wall_2000_s=W
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build-soak}
entries=${SOAK_ENTRIES:-2000}
source "$here/common.sh"
bench_need nginx time

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target quillbatch >/dev/null
# Absolute: the runs start in a folder of their own.
program=$(cd "$build" && pwd)/quillbatch

data=$(mktemp -d /tmp/qb-soak-data-XXXXXX)
work=$(mktemp -d /tmp/qb-soak-work-XXXXXX)
reset_pid=
cleanup() {
    bench_nginx_stop
    if [ -n "$reset_pid" ]; then
        kill "$reset_pid" 2>/dev/null || true
        wait "$reset_pid" 2>/dev/null || true
    fi
    rm -rf "$data" "$work"
}
trap cleanup EXIT

# nginx cannot reset a connection on demand, so a small server of our own does: it reads the
# request, announces 100,000 bytes, sends 1,000 and resets the connection.
python3 -u -c '
import socket, struct, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1])
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            piece = conn.recv(4096)
            if not piece:
                break
            request += piece
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"r" * 1000)
        time.sleep(0.02)
    except OSError:
        pass
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
' >"$work/reset-port" 2>"$work/reset.log" &
reset_pid=$!
for _ in $(seq 100); do
    [ -s "$work/reset-port" ] && break
    sleep 0.05
done
reset_port=$(head -n1 "$work/reset-port")
[ -n "$reset_port" ] || { echo "soak: the resetting server did not start" >&2; exit 1; }

# The files: sizes from 1 byte to about 64 KiB, spread by a fixed rule so every run is alike.
mkdir -p "$data/files"
for i in $(seq -w 0 $((entries - 1))); do
    n=$((10#$i))
    head -c $(((n * 7919) % 65536 + 1)) /dev/urandom >"$data/files/f$i.bin"
done
bench_nginx_start "$data"
trap cleanup EXIT
base="http://127.0.0.1:$NGINX_PORT"
refused_port=$(bench_free_port)
long_label=$(printf 'x%.0s' $(seq 70))

# Every twentieth entry is a bad one, of the four kinds in turn. good.list and bad.list hold
# the expected outcome of each entry.
: >"$work/queue"
: >"$work/good.list"
: >"$work/bad.list"
for i in $(seq -w 0 $((entries - 1))); do
    n=$((10#$i))
    if [ $((n % 20)) -eq 19 ]; then
        case $(((n / 20) % 4)) in
        0) url="$base/missing/m$i.bin" ;;
        1) url="http://127.0.0.1:$refused_port/r$i.bin" ;;
        2) url="http://$long_label.example/u$i.bin" ;;
        3) url="http://127.0.0.1:$reset_port/x$i.bin" ;;
        esac
        echo "$url" >>"$work/bad.list"
    else
        url="$base/files/f$i.bin"
        echo "$url f$i.bin" >>"$work/good.list"
    fi
    printf '%s\r\n' "$url" >>"$work/queue"
done
head -n 200 "$work/queue" >"$work/queue200"

# run QUEUE DEST: one run of the program; prints "wall_s peak_kib" and leaves its output in
# DEST.out.
run() {
    rm -rf "$2"
    mkdir -p "$2"
    (cd "$work" && QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$2.time" "$program" --headless \
        --dest "$2" --queue "$1" --download --quit >"$2.out" 2>"$2.err") || true
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$2.time")
    peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$2.time")
    echo "$wall $peak"
}

read -r wall200 peak200 < <(run "$work/queue200" "$work/out200")
echo "soak: 200 entries in ${wall200}s, peak RSS ${peak200} KiB"
read -r wall peak < <(run "$work/queue" "$work/out")
echo "soak: $entries entries in ${wall}s, peak RSS ${peak} KiB"

# Checks of the full run.
problems=0
good_ok=0
while read -r url name; do
    if ! grep -qF "ok $url -> " "$work/out.out"; then
        echo "soak: not reported as arrived: $url" >&2
        problems=$((problems + 1))
    elif ! cmp -s "$data/files/$name" "$work/out/$name"; then
        echo "soak: differs from its original: $name" >&2
        problems=$((problems + 1))
    else
        good_ok=$((good_ok + 1))
    fi
done <"$work/good.list"
# The byte comparison above is already exact; the SHA-256 sums are compared as well, as the
# record of the run.
(cd "$data/files" && cut -d' ' -f2 "$work/good.list" | xargs sha256sum) >"$work/want.sha256"
if ! (cd "$work/out" && sha256sum --quiet -c "$work/want.sha256") >&2; then
    problems=$((problems + 1))
fi
bad_failed=0
while read -r url; do
    if grep -qF "failed $url: " "$work/out.out"; then
        bad_failed=$((bad_failed + 1))
    else
        echo "soak: bad entry not reported as failed: $url" >&2
        problems=$((problems + 1))
    fi
done <"$work/bad.list"
echo "soak: reasons given for the bad entries:"
grep '^failed ' "$work/out.out" | sed 's/^failed [^ ]*: //' | sort | uniq -c | sed 's/^/  /'
lines=$(wc -l <"$work/out.out")
[ "$lines" -eq "$entries" ] || {
    echo "soak: $lines result lines for $entries entries" >&2
    problems=$((problems + 1))
}

echo "soak_entries=$entries soak_good_ok=$good_ok soak_bad_failed=$bad_failed" \
    "soak_problems=$problems soak_peak_rss_200_kib=$peak200 soak_peak_rss_2000_kib=$peak" \
    "soak_wall_2000_s=$wall"
[ "$problems" -eq 0 ]
