#!/bin/sh
# Installs what is missing, builds zarn, serves a sample page on loopback with
# nginx, and runs one job for it: console text, exit code, output file.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh sample
ZARN_TESTS=OFF scripts/build.sh

work=$(mktemp -d /tmp/zarn-sample.XXXXXX)
nginx_conf="$work/nginx.conf"
cleanup() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www" "$work/out"
# nginx workers drop root; they must be able to read the page.
chmod 755 "$work" "$work/www"
cat > "$work/www/index.html" <<'PAGE'
<!doctype html>
<html><head><title>zarn sample</title></head>
<body><p>Fetched by zarn, byte for byte.</p></body></html>
PAGE

# nginx binds before it detaches, so a taken port fails here and the next is tried.
port=18480
while :; do
    cat > "$nginx_conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
    if /usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$nginx_conf" 2>/dev/null; then
        break
    fi
    port=$((port + 1))
    if [ $port -gt 18580 ]; then
        echo "no free port for the sample server" >&2
        cat "$work/error.log" >&2 || true
        exit 1
    fi
done

job="$work/sample.job"
printf 'http://127.0.0.1:%s/index.html\r\n%s\r\n' "$port" "$work/out/page.html" > "$job"

echo "== job file $job"
cat -A "$job"
echo "== zarn $job"
set +e
"$root/build/zarn" "$job"
code=$?
set -e
echo "== exit code: $code"
if [ -e "$job" ]; then echo "== job file: still there"; else echo "== job file: deleted (job done)"; fi
echo "== output file $work/out/page.html:"
cat "$work/out/page.html" 2>/dev/null || echo "(none)"
exit "$code"
