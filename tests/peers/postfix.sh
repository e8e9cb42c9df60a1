# A private Postfix: SMTP on 127.0.0.1 at a free port, everything for the
# domain inet.test delivered into one Maildir (PEER_ENV MAILDIR=...), and
# every other destination bounced by the error transport, so nothing leaves
# the machine. The queue, which holds its sockets, goes to the short folder
# the peer script hands over.
peer_start() {
    local state="$1" queue="${2:-$1/queue}" port uid gid
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    port="$PEER_PORT"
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
EOF
    cat >"$state/conf/master.cf" <<EOF
127.0.0.1:$port inet n - n - - smtpd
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
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
EOF
    postfix -c "$state/conf" set-permissions >"$state/setup.log" 2>&1 || true
    chown -R postfix:postfix "$state/data" "$state/mail"
    setsid postfix -c "$state/conf" start-fg </dev/null >"$state/postfix.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("MAILDIR=$state/mail/inbox")
    wait_tcp "$PEER_HOST" "$PEER_PORT" 60
}

peer_stop() {
    local state="$1"
    postfix -c "$state/conf" stop >/dev/null 2>&1 || true
}
