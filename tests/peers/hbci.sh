# A one-shot request/answer server for the HBCI transport: each connection
# reads a 100-byte request and answers with a fixed 5,000-byte reply, then
# closes (socat forking one answer per connection).
peer_start() {
    local state="$1"
    head -c 5000 /dev/urandom >"$state/answer.bin"
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    setsid socat "TCP-LISTEN:$PEER_PORT,bind=127.0.0.1,reuseaddr,fork" \
        "SYSTEM:head -c 100 >/dev/null; cat '$state/answer.bin'" \
        </dev/null >"$state/socat.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("ANSWER=$state/answer.bin")
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
