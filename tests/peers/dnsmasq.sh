# dnsmasq, authoritative for example.test on port 53 of a loopback address of
# its own (127.53.0.x), with several A records for one name, a CNAME chain,
# PTR records, a wildcard subdomain for benchmarks and a non-zero TTL.
# DNSMASQ_QUIET=1 leaves out the query log (for benchmarks).

# Prints 127.53.0.x with nothing bound to UDP or TCP port 53 on it.
free_dns_address() {
    local used x hex
    used="$(cat /proc/net/udp /proc/net/tcp 2>/dev/null | awk 'NR>1 {print toupper($2)}')"
    for x in $(shuf -i 2-250 -n 60); do
        # /proc/net lists IPv4 addresses as little-endian hex.
        hex="$(printf '%02X%02X%02X%02X:0035' "$x" 0 53 127)"
        if ! grep -q "^$hex\$" <<<"$used"; then
            echo "127.53.0.$x"
            return 0
        fi
    done
    return 1
}

peer_start() {
    local state="$1" addr
    local log=(--log-queries --log-facility="$state/dnsmasq.log")
    [ "${DNSMASQ_QUIET:-0}" = 1 ] && log=(--log-facility="$state/dnsmasq.log")
    addr="$(free_dns_address)"
    cat >"$state/hosts" <<'HOSTS'
10.53.0.1 multi.example.test
10.53.0.2 multi.example.test
10.53.0.3 multi.example.test
10.53.1.1 host.example.test
10.53.1.2 mail.example.test
127.0.0.1 gateway.example.test
HOSTS
    setsid dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts --no-negcache \
        --addn-hosts="$state/hosts" --local=/example.test/ \
        --listen-address="$addr" --bind-interfaces --port=53 --local-ttl=300 \
        --cname=alias1.example.test,alias2.example.test \
        --cname=alias2.example.test,host.example.test \
        --address=/bench.example.test/10.53.9.9 \
        --ptr-record=9.9.53.10.in-addr.arpa,bench.example.test \
        --user=root --pid-file="$state/dnsmasq.pid" \
        "${log[@]}" \
        </dev/null >"$state/stdout.log" 2>&1 &
    PEER_PID=$!
    PEER_HOST="$addr"
    PEER_PORT=53
    PEER_ENV=("ZONE=example.test")
    wait_tcp "$PEER_HOST" 53
}
