# Helpers shared by the peer scripts.

# Prints a TCP port below the kernel's ephemeral range (so that no client's
# source port takes it between now and the server's bind) that nothing on
# this machine listens on or is connected from. Peers start side by side, so
# a port handed out is also reserved (an atomic mkdir) until its server has
# long bound it: no two starts get the same port before either binds.
PORT_RESERVATIONS=/tmp/inet-peer-ports
free_port() {
    local used p i
    [ -d "$PORT_RESERVATIONS" ] || mkdir -m 1777 "$PORT_RESERVATIONS" 2>/dev/null || true
    find "$PORT_RESERVATIONS" -mindepth 1 -maxdepth 1 -mmin +10 -exec rmdir {} + 2>/dev/null || true
    used="$(cat /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null |
        awk 'NR>1 {split($2,a,":"); print a[2]}' | sort -u)"
    local low=10000 high
    high="$(awk '{print $1 - 1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32767)"
    [ "${high:-0}" -gt $((low + 1000)) ] || high=32767
    for i in $(seq 1 200); do
        p=$((low + RANDOM % (high - low + 1)))
        if ! grep -qi "^$(printf '%04X' "$p")\$" <<<"$used" &&
            mkdir "$PORT_RESERVATIONS/$p" 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

# wait_tcp HOST PORT [SECONDS]: waits until a TCP connect succeeds.
wait_tcp() {
    local host="$1" port="$2" limit="${3:-30}" i
    for i in $(seq 1 $((limit * 10))); do
        if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "nothing answers on $host:$port" >&2
    return 1
}

# wait_path TEST FILE [SECONDS]: waits until [ TEST FILE ] holds.
wait_path() {
    local t="$1" f="$2" limit="${3:-30}" i
    for i in $(seq 1 $((limit * 10))); do
        [ "$t" "$f" ] && return 0
        sleep 0.1
    done
    echo "$f did not appear" >&2
    return 1
}

# wait_file FILE [SECONDS]: waits until FILE exists and is not empty.
wait_file() { wait_path -s "$@"; }

# stop_pid PID: TERM, then KILL after 5 s; a zombie counts as stopped.
stop_pid() {
    local pid="$1" i st
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 1 50); do
        st="$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)"
        [ -z "$st" ] || [ "$st" = Z ] && return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# others_can_enter DIR: every folder from / down to DIR lets other users
# through (the servers drop to users such as postfix, dovecot, news, nobody).
others_can_enter() {
    local d
    d="$(cd "$1" && pwd -P)" || return 1
    while :; do
        case "$(stat -c %A "$d")" in ?????????[xt]) ;; *) return 1 ;; esac
        [ "$d" = / ] && return 0
        d="$(dirname "$d")"
    done
}

# peer_certs STATE: the test CA and server certificates in STATE/certs
# (tests/peers/make-certs); the servers use good.pem/good.key, the tests
# trust ca.pem (recorded as TLS_CA by the peers that speak TLS).
peer_certs() {
    "$(dirname "${BASH_SOURCE[0]}")/make-certs" "$1/certs" good
}

# wait_socket FILE [SECONDS]: waits until the Unix socket FILE exists.
wait_socket() { wait_path -S "$@"; }
