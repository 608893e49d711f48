# Helpers for the benchmark scripts; source this file, do not run it.
#
#   source "$(dirname "$0")/common.sh"
#   bench_nginx_start "$data"               # serves $data on http://127.0.0.1:$NGINX_PORT/
#   bench_nginx_start "$data" cert.pem key.pem   # the same over https
#   BENCH_NGINX_HTTP2=1 bench_nginx_start "$data" cert.pem key.pem   # https with HTTP/2 on
#   bench_alternate 5 \
#       quillbatch "build/bench/qb_fetch http://127.0.0.1:$NGINX_PORT/big.bin" \
#       curl       "curl -s -o out.bin http://127.0.0.1:$NGINX_PORT/big.bin"
#   bench_nginx_stop                         # also runs on exit
#
# Everything listens on 127.0.0.1 only. nginx runs as one foreground process with its own
# configuration, logs and temporary paths in a folder of its own; the system's nginx service,
# if any, is neither used nor needed.

# bench_need TOOL...: makes sure the peers and helpers a script runs are there. A missing one is
# installed from its Debian package when we are root and apt-get exists; otherwise the script
# stops with the package to install, before any data is made.
bench_package_of() {
    case $1 in
    aria2c) echo aria2 ;;
    nginx) echo nginx ;;
    time) echo time ;;
    *) echo "$1" ;;
    esac
}

bench_tool_present() {
    case $1 in
    nginx) [ -x /usr/sbin/nginx ] ;;
    time) [ -x /usr/bin/time ] ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
    esac
}

bench_need() {
    local tool missing=() packages=()
    for tool in "$@"; do
        bench_tool_present "$tool" && continue
        missing+=("$tool")
        packages+=("$(bench_package_of "$tool")")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "bench: installing ${packages[*]} for ${missing[*]}" >&2
        # An nginx package would start its system service on port 80; the benchmarks run their
        # own, so the service is kept from starting at all.
        local policy=/usr/sbin/policy-rc.d own_policy=""
        if [ ! -e "$policy" ]; then
            printf '#!/bin/sh\nexit 101\n' >"$policy"
            chmod +x "$policy"
            own_policy=yes
        fi
        local status=0
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${packages[@]}"; } >/dev/null || status=$?
        [ -z "$own_policy" ] || rm -f "$policy"
        [ "$status" -eq 0 ] || {
            echo "bench: could not install ${packages[*]}" >&2
            exit 1
        }
        for tool in "${missing[@]}"; do
            bench_tool_present "$tool" && continue
            echo "bench: $tool is still missing after installing $(bench_package_of "$tool")" >&2
            exit 1
        done
        return 0
    fi
    for tool in "${missing[@]}"; do
        echo "bench: cannot run $tool; install the Debian package $(bench_package_of "$tool")" \
            "(apt-get install $(bench_package_of "$tool"))" >&2
    done
    exit 1
}

# Prints a loopback port that nothing listens on right now.
bench_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

# Prints the median of the numbers given as arguments, or one per line on standard input.
bench_median() {
    { if [ $# -gt 0 ]; then printf '%s\n' "$@"; else cat; fi; } | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) exit 1
            if (NR % 2) printf "%g\n", v[(NR + 1) / 2]
            else printf "%g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2
        }'
}

# Starts nginx serving folder $1 on a free loopback port of 127.0.0.1 and 127.0.0.2, which a
# downloader takes for two servers (over https when a certificate $2 and its key $3 are given).
# BENCH_NGINX_SERVER, when set, is put into the server block as it is.
# Sets NGINX_PORT, NGINX_PID and NGINX_DIR, and stops nginx when the calling script exits.
bench_nginx_start() {
    local root tls=""
    root=$(cd "$1" && pwd) || return 1
    # BENCH_NGINX_HTTP2=1: the https server offers HTTP/2 as well.
    [ $# -ge 3 ] && tls=" ssl${BENCH_NGINX_HTTP2:+ http2}; ssl_certificate $2; ssl_certificate_key $3"
    NGINX_DIR=$(mktemp -d /tmp/qb-bench-nginx-XXXXXX)
    mkdir -p "$NGINX_DIR/temp"
    local attempt
    for attempt in 1 2 3 4 5; do
        NGINX_PORT=$(bench_free_port)
        {
            [ "$(id -u)" -eq 0 ] && echo "user root;"
            echo "daemon off; master_process off; worker_processes 1;"
            echo "pid $NGINX_DIR/nginx.pid; error_log $NGINX_DIR/error.log warn;"
            echo "events { worker_connections 512; }"
            echo "http {"
            echo "  access_log off; sendfile on; default_type application/octet-stream;"
            local kind
            for kind in client_body proxy fastcgi uwsgi scgi; do
                echo "  ${kind}_temp_path $NGINX_DIR/temp/$kind;"
            done
            echo "  server { listen 127.0.0.1:$NGINX_PORT$tls; listen 127.0.0.2:$NGINX_PORT$tls;"
            echo "           server_name localhost; root $root; ${BENCH_NGINX_SERVER:-} }"
            echo "}"
        } >"$NGINX_DIR/nginx.conf"
        : >"$NGINX_DIR/error.log"
        /usr/sbin/nginx -p "$NGINX_DIR/" -c "$NGINX_DIR/nginx.conf" -e "$NGINX_DIR/error.log" \
            </dev/null >>"$NGINX_DIR/output.log" 2>&1 &
        NGINX_PID=$!
        trap bench_nginx_stop EXIT
        local i
        for i in $(seq 200); do
            kill -0 "$NGINX_PID" 2>/dev/null || break
            grep -q "Address already in use" "$NGINX_DIR/error.log" && break
            if (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; then
                return 0
            fi
            sleep 0.05
        done
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        # Someone else took the port between our look and nginx's bind: try another one.
        grep -q "Address already in use" "$NGINX_DIR/error.log" || break
    done
    echo "bench: nginx did not start:" >&2
    cat "$NGINX_DIR/error.log" "$NGINX_DIR/output.log" >&2
    NGINX_PID=
    return 1
}

bench_nginx_stop() {
    if [ -n "${NGINX_PID:-}" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    fi
    if [ -n "${NGINX_DIR:-}" ]; then
        rm -rf "$NGINX_DIR"
        NGINX_DIR=
    fi
}

# bench_alternate ROUNDS NAME COMMAND [NAME COMMAND]...
# Runs each command ROUNDS times, taking turns (the order rotates every round, so that no tool
# always runs on a warm or a cold cache), and prints per command the medians of wall seconds,
# CPU seconds (user + system) and peak resident memory, with the wall and CPU ratios to the first
# command. Output of the commands is discarded. If BENCH_BEFORE is set, it runs (untimed) before
# every run, e.g. to delete the previous run's files. Fails if any run fails.
bench_alternate() {
    local rounds=$1
    shift
    local names=() commands=()
    while [ $# -ge 2 ]; do
        names+=("$1")
        commands+=("$2")
        shift 2
    done
    local count=${#names[@]} results
    results=$(mktemp -d /tmp/qb-bench-XXXXXX)
    local round k i
    for ((round = 0; round < rounds; round++)); do
        for ((k = 0; k < count; k++)); do
            i=$(((round + k) % count))
            [ -n "${BENCH_BEFORE:-}" ] && bash -c "$BENCH_BEFORE"
            # time's wall clock counts in hundredths: a run of a few milliseconds would read 0,
            # so the wall time is taken around it to the microsecond.
            local start end
            start=$(date +%s%N)
            if ! /usr/bin/time -f "%U %S %M" -o "$results/run" \
                bash -c "${commands[$i]}" >/dev/null 2>"$results/stderr"; then
                echo "bench: ${names[$i]} failed:" >&2
                cat "$results/stderr" "$results/run" >&2
                rm -rf "$results"
                return 1
            fi
            end=$(date +%s%N)
            echo "$(((end - start) / 1000)) $(tail -n 1 "$results/run")" |
                awk '{ printf "%.6f %s %s %s\n", $1 / 1e6, $2, $3, $4 }' >>"$results/$i"
        done
    done
    local wall cpu rss wall0 cpu0
    printf '%-14s %10s %10s %12s %10s %10s\n' tool "wall s" "cpu s" "peak MiB" "wall x" "cpu x"
    for ((i = 0; i < count; i++)); do
        wall=$(awk '{ print $1 }' "$results/$i" | bench_median)
        cpu=$(awk '{ print $2 + $3 }' "$results/$i" | bench_median)
        rss=$(awk '{ print $4 / 1024 }' "$results/$i" | bench_median)
        [ "$i" -eq 0 ] && { wall0=$wall; cpu0=$cpu; }
        printf '%-14s %10.4f %10.3f %12.1f %10s %10s\n' "${names[$i]}" "$wall" "$cpu" "$rss" \
            "$(bench_ratio "$wall" "$wall0")" "$(bench_ratio "$cpu" "$cpu0")"
    done
    rm -rf "$results"
}

# Runs each command once before the measured runs and checks that it fetched the file it should:
#   bench_warm_up OUT EXPECTED NAME COMMAND [NAME COMMAND ...]
bench_warm_up() {
    local out=$1 expected=$2
    shift 2
    while [ $# -ge 2 ]; do
        rm -f "$out"
        bash -c "$2" >/dev/null
        cmp -s "$out" "$expected" || { echo "bench: $1 fetched a different file" >&2; exit 1; }
        shift 2
    done
}

# Prints $1 / $2 with two decimals, or "-" when $2 is zero.
bench_ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'
}

# A test CA (ca.pem) and a certificate for localhost and 127.0.0.1 signed by it
# (server.pem, server.key), made in the folder given.
bench_make_certs() {
    local certs=$1
    local key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
    # shellcheck disable=SC2086
    openssl req -x509 $key -keyout "$certs/ca.key" -out "$certs/ca.pem" -days 2 \
        -subj /CN=QbBenchCA 2>/dev/null
    # shellcheck disable=SC2086
    openssl req -new $key -keyout "$certs/server.key" -out "$certs/server.csr" \
        -subj /CN=localhost 2>/dev/null
    echo "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$certs/server.ext"
    openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" \
        -CAcreateserial -days 2 -extfile "$certs/server.ext" -out "$certs/server.pem" 2>/dev/null
}
