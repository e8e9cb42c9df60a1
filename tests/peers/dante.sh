# A SOCKS gateway: danted speaking SOCKS 4 on 127.0.0.1, loopback targets only.
# Extras: ECHO_PORT, a local echo server to CONNECT to (socat, stopped with it).
peer_start() {
    local state="$1" echo_port
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    echo_port="$(free_port)"
    while [ "$echo_port" = "$PEER_PORT" ]; do echo_port="$(free_port)"; done
    cat >"$state/danted.conf" <<CONF
logoutput: $state/danted.log
internal: 127.0.0.1 port = $PEER_PORT
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
    from: 127.0.0.0/8 to: 127.0.0.0/8
    command: connect bind bindreply
    protocol: tcp
}
socks block {
    from: 0.0.0.0/0 to: 0.0.0.0/0
}
CONF
    setsid socat "TCP-LISTEN:$echo_port,bind=127.0.0.1,reuseaddr,fork" EXEC:cat \
        </dev/null >"$state/echo.log" 2>&1 &
    echo "$!" >"$state/echo.pid"
    setsid danted -f "$state/danted.conf" -N 1 -p "$state/danted.pid" \
        </dev/null >"$state/danted.out" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("ECHO_PORT=$echo_port")
    wait_tcp "$PEER_HOST" "$echo_port"
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}

peer_stop() {
    local state="$1"
    [ -f "$state/echo.pid" ] && stop_pid "$(cat "$state/echo.pid")"
    return 0
}
