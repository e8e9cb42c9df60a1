# A private dovecot: POP3 (PEER_PORT) and IMAP (PEER_ENV IMAP_PORT) on
# 127.0.0.1, plaintext logins from a passwd file, one Maildir per user under
# PEER_ENV MAILROOT=... The tests seed the Maildirs themselves: the folders
# are writable by everyone, and dovecot reads them as nobody. Its sockets
# (base_dir) go to the short folder the peer script hands over.
# Users (password = user name + "-pw"): alice, bob, carol, bench; the IMAP
# client tests have imap1 to imap4 to themselves, one per test, so that tests
# running side by side never seed a store another one reads.
# TLS: STLS and STARTTLS on those ports, POP3S on PEER_ENV POP3S_PORT, with
# the test certificate for 127.0.0.1 (trust PEER_ENV TLS_CA).
peer_start() {
    local state="$1" sockets="${2:-$1/run}" imap_port pop3s_port u
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    imap_port="$(free_port)"
    while [ "$imap_port" = "$PEER_PORT" ]; do imap_port="$(free_port)"; done
    pop3s_port="$(free_port)"
    peer_certs "$state"
    mkdir -p "$sockets" "$state/state" "$state/mail" "$state/home"
    chmod 755 "$sockets" "$state/state"
    chmod 777 "$state/mail" "$state/home"
    : >"$state/passwd"
    for u in alice bob carol bench imap1 imap2 imap3 imap4; do
        echo "$u:{PLAIN}$u-pw::::::" >>"$state/passwd"
        mkdir -p "$state/mail/$u/new" "$state/mail/$u/cur" "$state/mail/$u/tmp" "$state/home/$u"
    done
    chmod -R 777 "$state/mail" "$state/home"
    chmod 644 "$state/passwd"
    cat >"$state/dovecot.conf" <<EOF
base_dir = $sockets
state_dir = $state/state
instance_name = inet-test-$PEER_PORT
listen = 127.0.0.1
protocols = pop3 imap
ssl = yes
ssl_cert = <$state/certs/good.pem
ssl_key = <$state/certs/good.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 1
log_path = $state/dovecot.log
info_log_path = $state/dovecot.log
mail_location = maildir:$state/mail/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $state/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$state/home/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $PEER_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $imap_port
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
protocol pop3 {
  pop3_uidl_format = %08Xu%08Xv
}
auth_failure_delay = 0
login_trusted_networks = 127.0.0.0/8
mail_max_userip_connections = 100
EOF
    setsid dovecot -c "$state/dovecot.conf" -F </dev/null >"$state/stdout.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("IMAP_PORT=$imap_port" "MAILROOT=$state/mail" "POP3S_PORT=$pop3s_port"
        "TLS_CA=$state/certs/ca.pem")
    wait_tcp "$PEER_HOST" "$PEER_PORT" && wait_tcp "$PEER_HOST" "$imap_port" &&
        wait_tcp "$PEER_HOST" "$pop3s_port"
}
