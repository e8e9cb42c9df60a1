# A TCP echo server: socat forking one echo per connection.
peer_start() {
    local state="$1"
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    setsid socat "TCP-LISTEN:$PEER_PORT,bind=127.0.0.1,reuseaddr,fork" EXEC:cat \
        </dev/null >"$state/socat.log" 2>&1 &
    PEER_PID=$!
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
