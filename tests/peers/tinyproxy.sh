# An HTTP proxy: tinyproxy in the foreground on 127.0.0.1, clients from
# loopback only.
peer_start() {
    local state="$1" user=""
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    [ "$(id -u)" -eq 0 ] && user="User root
Group root"
    cat >"$state/tinyproxy.conf" <<CONF
$user
Port $PEER_PORT
Listen 127.0.0.1
Timeout 60
Allow 127.0.0.1
MaxClients 50
LogFile "$state/tinyproxy.log"
LogLevel Info
PidFile "$state/tinyproxy.pid"
DisableViaHeader Yes
CONF
    setsid tinyproxy -d -c "$state/tinyproxy.conf" </dev/null >"$state/tinyproxy.out" 2>&1 &
    PEER_PID=$!
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
