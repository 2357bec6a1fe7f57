# Helpers shared by the benchmark scripts (sourced, POSIX sh).

# Prints the median of the numbers in file $1, one a line.
median() {
    sort -g "$1" | awk '{ v[NR] = $1 }
        END { if (NR == 0) print "nan";
              else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.9g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now_ns() { date +%s%N; }

# Makes a work folder in cache folder $1 (on disk: outputs must be synced to
# a device), named after $2, readable by the server's workers; prints it.
make_work() {
    mkdir -p "$1"
    chmod 755 "$1"
    made=$(mktemp -d "$1/$2.XXXXXX")
    chmod 755 "$made"
    echo "$made"
}

# Seconds between two now_ns readings.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'; }

# Creates file $1 of $2 MiB of random bytes unless it already has that size;
# written aside first so an interrupted run never leaves a short file behind.
ensure_file() {
    want=$(($2 * 1048576))
    if [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$want" ]; then
        return 0
    fi
    echo "creating $1 ($2 MiB)" >&2
    head -c "$want" /dev/urandom > "$1.part"
    mv "$1.part" "$1"
    chmod 644 "$1"
}

# Starts nginx serving folder $2, its files under folder $1, with $3 (if
# given) added to the server block; sets PORT. $4, when given, is the command
# nginx runs under (ip netns exec NAME). nginx binds before it detaches, so a
# taken port fails and the next is tried. The tests and the Slurm sample use
# it too.
start_nginx() {
    PORT=18680
    while :; do
        cat > "$1/nginx.conf" <<CONF
worker_processes auto;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path $1/tmp;
    proxy_temp_path $1/tmp;
    fastcgi_temp_path $1/tmp;
    uwsgi_temp_path $1/tmp;
    scgi_temp_path $1/tmp;
    server {
        listen ${NGINX_ADDR:-127.0.0.1}:$PORT;
        root $2;
        ${3:-}
    }
}
CONF
        if ${4:-} /usr/sbin/nginx -p "$1" -e "$1/error.log" -c "$1/nginx.conf" 2>/dev/null; then
            return 0
        fi
        PORT=$((PORT + 1))
        if [ $PORT -gt 18780 ]; then
            echo "no free port for the bench server" >&2
            cat "$1/error.log" >&2 || true
            return 1
        fi
    done
}

stop_nginx() {
    if [ -f "$1/nginx.pid" ]; then
        kill "$(cat "$1/nginx.pid")" 2>/dev/null || true
    fi
}

# Makes network namespace $2 in which the name dead6.test has ::1 first, a
# dead address (deadlisten, binary $3: SYNs vanish), and 127.0.0.1 second,
# nginx serving folder $4; files under folder $1. Sets DEAD6_PORT (and PORT).
# Fails when no namespace can be made (not root, no iproute2).
start_dead6() {
    ip netns add "$2" 2>/dev/null || return 1
    ip -n "$2" link set lo up || return 1
    mkdir -p "/etc/netns/$2" "$1/tmp" || return 1
    printf '::1 dead6.test\n127.0.0.1 dead6.test\n' > "/etc/netns/$2/hosts" || return 1
    start_nginx "$1" "$4" "" "ip netns exec $2" || return 1
    DEAD6_PORT=$PORT
    ip netns exec "$2" "$3" ::1 "$DEAD6_PORT" "$1/dead.ready" &
    echo $! > "$1/dead.pid"
    i=0
    while [ ! -e "$1/dead.ready" ]; do
        i=$((i + 1))
        [ $i -le 50 ] || return 1
        sleep 0.1
    done
}

# Undoes start_dead6 $1 $2, also after a partial start.
stop_dead6() {
    if [ -f "$1/dead.pid" ]; then
        kill "$(cat "$1/dead.pid")" 2>/dev/null || true
    fi
    stop_nginx "$1"
    rm -f "$1/dead.pid" "$1/nginx.pid"
    ip netns delete "$2" 2>/dev/null || true
    rm -rf "/etc/netns/$2"
    rmdir /etc/netns 2>/dev/null || true
}
