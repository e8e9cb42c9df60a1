# An HTTP proxy that gateways ftp:// URLs: squid in the foreground on
# 127.0.0.1, no cache, pid, logs and state in the run folder, clients from
# loopback only.
peer_start() {
    local state="$1"
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    mkdir -p "$state/logs"
    chmod 777 "$state/logs"
    cat >"$state/squid.conf" <<CONF
http_port 127.0.0.1:$PEER_PORT
pid_filename $state/squid.pid
cache_log $state/logs/cache.log
access_log $state/logs/access.log
cache_store_log none
cache deny all
cache_mem 8 MB
coredump_dir $state
acl localnet src 127.0.0.0/8
acl Safe_ports port 1-65535
http_access allow localnet
http_access deny all
ftp_passive on
ftp_epsv off
shutdown_lifetime 1 seconds
visible_hostname inet-test
dns_v4_first on
netdb_filename none
CONF
    setsid squid -N -f "$state/squid.conf" </dev/null >"$state/squid.out" 2>&1 &
    PEER_PID=$!
    wait_tcp "$PEER_HOST" "$PEER_PORT" 60
}
