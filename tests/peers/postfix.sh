# A private Postfix: SMTP on 127.0.0.1 at a free port, everything for the
# domain inet.test delivered into one Maildir (PEER_ENV MAILDIR=...), and
# every other destination bounced by the error transport, so nothing leaves
# the machine. The queue, which holds its sockets, goes to the short folder
# the peer script hands over.
# TLS: STARTTLS on PEER_PORT, TLS from the first byte on PEER_ENV
# SMTPS_PORT, with the test certificate for 127.0.0.1 (trust PEER_ENV
# TLS_CA). AUTH PLAIN and LOGIN over TLS only, for PEER_ENV SASL_USER and
# SASL_PASSWORD, checked by an auth-only dovecot of its own whose socket
# lives beside the queue's.
peer_start() {
    local state="$1" queue="${2:-$1/queue}" port smtps uid gid
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    port="$PEER_PORT"
    smtps="$(free_port)"
    peer_certs "$state"
    sasl_start "$state" "$queue/sasl"
    uid="$(id -u postfix)"
    gid="$(id -g postfix)"
    mkdir -p "$state/conf" "$queue" "$state/data" "$state/mail"
    chown postfix:postfix "$state/data" "$state/mail"
    cat >"$state/conf/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $queue
data_directory = $state/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = /dev/stdout
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mail.inet.test
mydomain = inet.test
myorigin = inet.test
mydestination =
mynetworks = 127.0.0.0/8
smtpd_recipient_restrictions = permit_mynetworks, reject
smtpd_relay_restrictions = permit_mynetworks, reject
local_header_rewrite_clients =
default_transport = error:nothing leaves this machine
relay_transport = error:nothing leaves this machine
virtual_mailbox_domains = inet.test
virtual_mailbox_base = $state/mail
virtual_mailbox_maps = static:inbox/
virtual_minimum_uid = 1
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
virtual_mailbox_limit = 0
message_size_limit = 209715200
mailbox_size_limit = 0
smtpd_banner = \$myhostname ESMTP
alias_maps =
alias_database =
biff = no
smtputf8_enable = no
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
smtpd_client_message_rate_limit = 0
anvil_rate_time_unit = 60s
smtpd_tls_cert_file = $state/certs/good.pem
smtpd_tls_key_file = $state/certs/good.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $queue/sasl/auth
broken_sasl_auth_clients = no
EOF
    cat >"$state/conf/master.cf" <<EOF
127.0.0.1:$port inet n - n - - smtpd
127.0.0.1:$smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
EOF
    postfix -c "$state/conf" set-permissions >"$state/setup.log" 2>&1 || true
    chown -R postfix:postfix "$state/data" "$state/mail"
    setsid postfix -c "$state/conf" start-fg </dev/null >"$state/postfix.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("MAILDIR=$state/mail/inbox" "SMTPS_PORT=$smtps" "TLS_CA=$state/certs/ca.pem"
        "SASL_USER=sender" "SASL_PASSWORD=sender-pw")
    wait_tcp "$PEER_HOST" "$PEER_PORT" 60 && wait_tcp "$PEER_HOST" "$smtps" 60 &&
        wait_socket "$queue/sasl/auth"
}

# sasl_start STATE SOCKETS: the password check behind AUTH, a dovecot with
# no protocol but its auth service, listening on SOCKETS/auth for smtpd.
sasl_start() {
    local state="$1" sockets="$2"
    mkdir -p "$state/sasl/state" "$sockets/run"
    echo "sender:{PLAIN}sender-pw::::::" >"$state/sasl/passwd"
    chmod 644 "$state/sasl/passwd"
    cat >"$state/sasl/dovecot.conf" <<EOF
base_dir = $sockets/run
state_dir = $state/sasl/state
instance_name = inet-sasl-$PEER_PORT
protocols = none
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
log_path = $state/sasl/dovecot.log
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $state/sasl/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=/nonexistent
}
service auth {
  unix_listener $sockets/auth {
    mode = 0666
  }
}
service anvil {
  chroot =
}
EOF
    setsid dovecot -c "$state/sasl/dovecot.conf" -F </dev/null >"$state/sasl/stdout.log" 2>&1 &
    echo $! >"$state/sasl/pid"
}

peer_stop() {
    local state="$1"
    postfix -c "$state/conf" stop >/dev/null 2>&1 || true
    if [ -f "$state/sasl/pid" ]; then stop_pid "$(cat "$state/sasl/pid")"; fi
}
