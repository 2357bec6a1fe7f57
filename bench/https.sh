#!/bin/sh
# The https rows: zarn beside curl and wget against a local nginx with TLS,
# its certificate from a CA made here. Every client trusts the same file: the
# system's whole CA bundle with that CA appended, as a real trust store is.
# Writes the rows to stdout and bench/results-https.md.
# Knobs: ZARN_BENCH_HTTPS_BIG_MIB=512 ZARN_BENCH_HTTPS_BIG_RUNS=3
#        ZARN_BENCH_HTTPS_SMALL_RUNS=40 ZARN_BENCH_DIR=/var/tmp/zarn-bench
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/lib.sh"

BIG_MIB=${ZARN_BENCH_HTTPS_BIG_MIB:-512}
BIG_RUNS=${ZARN_BENCH_HTTPS_BIG_RUNS:-3}
SMALL_RUNS=${ZARN_BENCH_HTTPS_SMALL_RUNS:-40}
CACHE=${ZARN_BENCH_DIR:-/var/tmp/zarn-bench}

scripts/install-deps.sh bench
ZARN_TESTS=OFF scripts/build.sh >/dev/null
ZARN="$root/build/zarn"

work=$(make_work "$CACHE" https)
cleanup() {
    stop_nginx "$work"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www" "$work/out" "$work/tmp" "$work/pki"
chmod 755 "$work/www"

pki="$work/pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca \
    -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
    -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$pki/ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/ext" -out "$pki/server.crt" 2>/dev/null
bundle="$pki/bundle.crt"
cat /etc/ssl/certs/ca-certificates.crt "$pki/ca.crt" > "$bundle"

ensure_file "$CACHE/big-${BIG_MIB}MiB.bin" "$BIG_MIB"
ln -s "$CACHE/big-${BIG_MIB}MiB.bin" "$work/www/big.bin"
head -c 1048576 /dev/urandom > "$work/www/one.bin"
head -c 2048 /dev/urandom > "$work/www/page.html"
chmod 644 "$work/www/one.bin" "$work/www/page.html"

TLS_PORT=$((19000 + $$ % 500))
start_nginx "$work" "$work/www" "listen 127.0.0.1:$TLS_PORT ssl; ssl_certificate $pki/server.crt; ssl_certificate_key $pki/server.key; ssl_protocols TLSv1.2 TLSv1.3;"
base="https://localhost:$TLS_PORT"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
out="$work/out"
# Both variables are set in this machine's environment: set both, for every client.
export SSL_CERT_FILE="$bundle" SSL_CERT_DIR=/nonexistent ZARN_HTTPS=1
unset https_proxy HTTPS_PROXY http_proxy

job() { printf '%s%s\r\n%s\r\n' "$base" "$2" "$3" > "$1"; }

# fetch PROG PATH OUTPUT MEMFILE
fetch() {
    case $1 in
        zarn) job "$work/one.job" "$2" "$3"; /usr/bin/time -f %M -o "$4" "$ZARN" "$work/one.job" ;;
        curl*) /usr/bin/time -f %M -o "$4" curl -s --cacert "$bundle" -o "$3" "$base$2" ;;
        wget*) /usr/bin/time -f %M -o "$4" wget -q --ca-certificate="$bundle" -O "$3" "$base$2" ;;
    esac >"$work/console" 2>&1 || { cat "$work/console" >&2; exit 1; }
    case $1 in *+sync) sync -d "$3" ;; esac
}

for p in zarn curl wget; do
    rm -f "$out/check.bin"
    fetch $p /one.bin "$out/check.bin" "$work/mem"
    cmp "$work/www/one.bin" "$out/check.bin"
done

echo "== small https job: 2 KiB, $SMALL_RUNS runs each" >&2
job "$work/small.tmpl" /page.html "$out/small.html"
hyperfine -N --style none --warmup 3 --runs "$SMALL_RUNS" --export-json "$work/small.json" \
    -n zarn --prepare "cp $work/small.tmpl $work/small.job" "$ZARN $work/small.job" \
    -n curl --prepare "cp $work/small.tmpl $work/dummy.job" "curl -s --cacert $bundle -o $out/small.html $base/page.html" \
    -n wget --prepare "cp $work/small.tmpl $work/dummy.job" "wget -q --ca-certificate=$bundle -O $out/small.html $base/page.html" >/dev/null
small() { awk -v n="$1" '/"command":/ { split($0, q, "\""); c = q[4] } c == n && /"median":/ { gsub(/[ ,]/, ""); split($0, v, ":"); print v[2] * 1000; c = "" }' "$work/small.json"; }

echo "== big https body: $BIG_MIB MiB to disk, $BIG_RUNS runs each" >&2
cat "$work/www/big.bin" > /dev/null
for r in $(seq "$BIG_RUNS"); do
    for p in zarn curl+sync wget+sync; do
        rm -f "$out/big.bin"
        sync
        t0=$(now_ns)
        fetch $p /big.bin "$out/big.bin" "$work/mem"
        t1=$(now_ns)
        [ "$(stat -c %s "$out/big.bin")" -eq $((BIG_MIB * 1048576)) ] || { echo "$p: short output" >&2; exit 1; }
        elapsed "$t0" "$t1" >> "$work/big.$p"
        [ $p != zarn ] || cat "$work/mem" >> "$work/membig.zarn"
        echo "  round $r $p $(tail -n1 "$work/big.$p") s" >&2
    done
done
rm -f "$out/big.bin"
for r in 1 2 3; do
    fetch zarn /one.bin "$out/one.bin" "$work/mem"
    cat "$work/mem" >> "$work/memone.zarn"
done

zs=$(small zarn); cs=$(small curl); ws=$(small wget)
zb=$(median "$work/big.zarn"); cb=$(median "$work/big.curl+sync"); wb=$(median "$work/big.wget+sync")
m1=$(median "$work/memone.zarn"); mb=$(median "$work/membig.zarn")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
{
    echo "| https row (median) | zarn | curl | wget | zarn/curl | zarn/wget | target |"
    echo "|---|---|---|---|---|---|---|"
    echo "| small job, 2 KiB, whole process (ms) | $(printf %.2f "$zs") | $(printf %.2f "$cs") | $(printf %.2f "$ws") | $(ratio "$zs" "$cs") | $(ratio "$zs" "$ws") | ≤ 0.5 curl, ≤ 0.4 wget |"
    echo "| big body, $BIG_MIB MiB to disk (s; curl, wget + sync) | $zb | $cb | $wb | $(ratio "$zb" "$cb") | $(ratio "$zb" "$wb") | ≤ 0.9 curl + sync |"
    echo "| peak RSS, 1 MiB / $BIG_MIB MiB body (MiB) | $(mib "$m1") / $(mib "$mb") | | | | | ≤ 6, flat |"
    echo
    echo "Command: \`$(env | grep '^ZARN_BENCH_' | sort | tr '\n' ' ')bench/https.sh\`; load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)."
} | tee bench/results-https.md
