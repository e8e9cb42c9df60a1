# A private InterNetNews server: innd -f on 127.0.0.1 at a free port with
# its own inn.conf (INNCONF), spool, overview, history and logs in the state
# folder. Groups: inet.test.one, inet.test.two (posting allowed) and
# inet.test.bench. Readers get RPAN access; AUTHINFO checks PEER_ENV
# NEWS_USER / NEWS_PASSWORD through ckpasswd. innd ignores SIGTERM, so the
# stop goes through ctlinnd. Its control socket (pathrun) goes to the short
# folder the peer script hands over.
# TLS: readers reach nnrpd directly on PEER_ENV READER_PORT (STARTTLS) and
# NNTPS_PORT (TLS from the first byte, nnrpd -S), with the test certificate
# for 127.0.0.1 (trust PEER_ENV TLS_CA).
INN_BIN=/usr/lib/news/bin

peer_start() {
    local state="$1" run="${2:-$1/run}" hash reader_port nntps_port
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    reader_port="$(free_port)"
    nntps_port="$(free_port)"
    peer_certs "$state"
    chmod 600 "$state/certs/good.key" # nnrpd wants its key private
    mkdir -p "$state/etc" "$state/db" "$state/log" "$run" "$state/http" \
        "$state/spool/articles" "$state/spool/overview" "$state/spool/incoming/tmp" \
        "$state/spool/outgoing" "$state/spool/archive"
    cp -r /etc/news/. "$state/etc/"
    sed -e '/^\(port\|bindaddress\|domain\|pathhost\|pathetc\|pathdb\|pathlog\|pathrun\|pathspool\|pathtmp\|pathhttp\|patharticles\|pathoverview\|pathincoming\|pathoutgoing\|patharchive\|pathfilter\|nnrpdpostport\|doinnwatch\|organization\|maxartsize\|localmaxartsize\|nnrpdloadlimit\|maxconnections\|pgpverify\|addinjectionpostinghost\|backoffauth\|status\|timer\):/d' \
        /etc/news/inn.conf >"$state/etc/inn.conf"
    cat >>"$state/etc/inn.conf" <<EOF
port:                        $PEER_PORT
bindaddress:                 127.0.0.1
domain:                      inet.test
pathhost:                    news.inet.test
organization:                "inet test"
pathetc:                     $state/etc
pathdb:                      $state/db
pathlog:                     $state/log
pathrun:                     $run
pathhttp:                    $state/http
pathspool:                   $state/spool
patharticles:                $state/spool/articles
pathoverview:                $state/spool/overview
pathincoming:                $state/spool/incoming
pathoutgoing:                $state/spool/outgoing
patharchive:                 $state/spool/archive
pathtmp:                     $state/spool/incoming/tmp
pathfilter:                  /etc/news/filter
nnrpdpostport:               $PEER_PORT
doinnwatch:                  false
maxartsize:                  0
localmaxartsize:             0
nnrpdloadlimit:              0
maxconnections:              0
pgpverify:                   false
addinjectionpostinghost:     false
backoffauth:                 false
status:                      0
timer:                       0
tlscertfile:                 $state/certs/good.pem
tlskeyfile:                  $state/certs/good.key
EOF
    cat >"$state/db/active" <<EOF
control 0000000000 0000000001 n
control.cancel 0000000000 0000000001 n
junk 0000000000 0000000001 n
inet.test.one 0000000000 0000000001 y
inet.test.two 0000000000 0000000001 y
inet.test.bench 0000000000 0000000001 y
EOF
    : >"$state/db/active.times"
    printf 'inet.test.one\tFirst test group.\ninet.test.two\tSecond test group.\ninet.test.bench\tBenchmark group.\n' \
        >"$state/db/newsgroups"
    hash="$(openssl passwd -6 reader-pw)"
    echo "reader:$hash" >"$state/etc/passwd.nntp"
    cat >"$state/etc/readers.conf" <<EOF
auth "local" {
    hosts: "127.0.0.1, localhost, ::1"
    auth: "ckpasswd -f $state/etc/passwd.nntp"
    default: "<local>"
}
access "local" {
    users: "*"
    newsgroups: "*"
    access: RPAN
}
EOF
    cat >"$state/etc/newsfeeds" <<EOF
ME:!*/!local::
EOF
    cat >"$state/etc/incoming.conf" <<EOF
streaming: true
max-connections: 8
peer ME {
  hostname: "localhost, 127.0.0.1, ::1"
}
EOF
    chown -R news:news "$state" "$run"
    (cd "$state/db" && touch history && chown news:news history &&
        su -s /bin/sh news -c "INNCONF=$state/etc/inn.conf $INN_BIN/makedbz -i -o" >/dev/null 2>&1)
    chown -R news:news "$state/db"
    INNCONF="$state/etc/inn.conf" setsid "$INN_BIN/innd" -f \
        </dev/null >"$state/innd.log" 2>&1 &
    PEER_PID=$!
    wait_tcp "$PEER_HOST" "$PEER_PORT" || return 1
    # The readers' daemons, in the foreground, as news.
    INNCONF="$state/etc/inn.conf" setsid su -s /bin/sh news -c \
        "exec $INN_BIN/nnrpd -D -f -b 127.0.0.1 -p $reader_port" \
        </dev/null >"$state/nnrpd.log" 2>&1 &
    echo $! >"$state/nnrpd.pid"
    INNCONF="$state/etc/inn.conf" setsid su -s /bin/sh news -c \
        "exec $INN_BIN/nnrpd -D -f -S -b 127.0.0.1 -p $nntps_port" \
        </dev/null >"$state/nnrpd-s.log" 2>&1 &
    echo $! >"$state/nnrpd-s.pid"
    PEER_ENV=("INNCONF=$state/etc/inn.conf" "NEWS_USER=reader" "NEWS_PASSWORD=reader-pw"
        "GROUP=inet.test.one" "GROUP2=inet.test.two" "BENCH_GROUP=inet.test.bench"
        "READER_PORT=$reader_port" "NNTPS_PORT=$nntps_port" "TLS_CA=$state/certs/ca.pem")
    wait_tcp "$PEER_HOST" "$reader_port" && wait_tcp "$PEER_HOST" "$nntps_port"
}

peer_stop() {
    local state="$1" f
    for f in "$state/nnrpd.pid" "$state/nnrpd-s.pid"; do
        if [ -f "$f" ]; then stop_pid "$(cat "$f")"; fi
    done
    INNCONF="$state/etc/inn.conf" "$INN_BIN/ctlinnd" -s -t 10 shutdown "tests done" \
        >/dev/null 2>&1 || true
}
