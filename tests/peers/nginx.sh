# A web server: nginx in the foreground on 127.0.0.1, every path in the run
# folder. Files under DOCROOT are served; PUT and DELETE work anywhere below
# /dav/; POST /echo answers with the request body.
# Extras: DOCROOT (the served folder).
peer_start() {
    local state="$1" user=""
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    mkdir -p "$state/www/dav" "$state/tmp" "$state/logs"
    [ "$(id -u)" -eq 0 ] && user="user root;"
    cat >"$state/nginx.conf" <<CONF
$user
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
worker_processes 1;
error_log $state/logs/error.log;
pid $state/nginx.pid;
events { worker_connections 512; }
http {
    access_log $state/logs/access.log;
    client_body_temp_path $state/tmp/body;
    proxy_temp_path $state/tmp/proxy;
    fastcgi_temp_path $state/tmp/fastcgi;
    uwsgi_temp_path $state/tmp/uwsgi;
    scgi_temp_path $state/tmp/scgi;
    client_max_body_size 2g;
    default_type application/octet-stream;
    sendfile on;
    server {
        listen 127.0.0.1:$PEER_PORT;
        root $state/www;
        location /dav/ {
            dav_methods PUT DELETE;
            create_full_put_path on;
            dav_access user:rw group:rw all:r;
        }
        location = /echo {
            echo_read_request_body;
            echo_request_body;
        }
    }
}
CONF
    printf 'Hello from nginx.\n' >"$state/www/hello.txt"
    setsid nginx -p "$state" -c "$state/nginx.conf" -g 'daemon off;' \
        </dev/null >"$state/logs/nginx.out" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("DOCROOT=$state/www")
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
