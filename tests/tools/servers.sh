#!/usr/bin/env bash
# servers.sh INET PEERS_DIR TESTS_DIR: the tool against a private dovecot,
# aiosmtpd, innd and dnsmasq (started by the CTest fixtures into PEERS_DIR) and
# against a server that stalls mid-transfer: results, words on standard
# error, exit codes, write errors, time-outs, -v and netrc. Names are only
# ever resolved by the test name server: nothing leaves the machine.
set -uo pipefail
inet="$1" peers="$2" here="$3"
failures=0 checks=0
work="$(mktemp -d)"
stall_pid=""
cleanup() {
    [ -n "$stall_pid" ] && kill "$stall_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

env_of() { sed -n "s/^$2=//p" "$peers/$1.env"; }

# check NAME WANT_RC WANT_STDOUT_REGEX WANT_STDERR_REGEX -- COMMAND...
# (an empty stdout regex wants no output; "*" takes any). The regexes are
# matched against the whole text: ^ and $ are its start and end, and a
# newline in one matches a line break.
check() {
    local name="$1" want_rc="$2" want_out="$3" want_err="$4"
    shift 5
    "$@" >"$work/out" 2>"$work/err" </dev/null
    local rc=$?
    local out err
    out="$(cat "$work/out")" err="$(cat "$work/err")"
    checks=$((checks + 1))
    if [ "$rc" -ne "$want_rc" ]; then
        echo "FAIL $name: exit $rc, want $want_rc (stdout: $out; stderr: $err)"
        failures=$((failures + 1))
    elif [ "$want_out" != "*" ] && [ -n "$want_out" ] && ! [[ "$out" =~ $want_out ]]; then
        echo "FAIL $name: stdout does not match /$want_out/: $out"
        failures=$((failures + 1))
    elif [ -z "$want_out" ] && [ -n "$out" ]; then
        echo "FAIL $name: unexpected stdout: $out"
        failures=$((failures + 1))
    elif [ -n "$want_err" ] && ! [[ "$err" =~ $want_err ]]; then
        echo "FAIL $name: stderr does not match /$want_err/: $err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# fail NAME MESSAGE
fail() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAIL $1: $2"
}
pass() {
    checks=$((checks + 1))
    echo "ok   $1"
}

# ---------------------------------------------------------------- POP3
pop3="127.0.0.1:$(env_of dovecot PORT)"
box="$(env_of dovecot MAILROOT)/carol"
rm -f "$box"/new/* "$box"/cur/*
printf 'From: a@inet.test\r\nSubject: first\r\n\r\nbody one\r\n' >"$box/new/1.eml"
printf 'From: a@inet.test\r\nSubject: second\r\n\r\n..a dotted line\r\nbody two\r\n' >"$box/new/2.eml"
chmod 666 "$box"/new/*
url="pop3://carol@$pop3/"
export INET_PASSWORD=carol-pw
size1="$(wc -c <"$box/new/1.eml")" size2="$(wc -c <"$box/new/2.eml")"

check "pop3 list: NUMBER SIZE" 0 "^1 $size1
2 $size2\$" "^\$" -- "$inet" pop3 list "$url"
check "pop3 uidl: the server's numbers" 0 "^1 [^ ]+
2 [^ ]+\$" "" -- "$inet" pop3 uidl "$url"
check "pop3 scheme in capitals, no slash" 0 "^1 " "" -- "$inet" pop3 list "POP3://carol@$pop3"
"$inet" pop3 retr 2 "$url" >"$work/retr"
if cmp -s "$work/retr" "$box/new/2.eml" || cmp -s "$work/retr" <(cat "$box"/cur/2.eml* 2>/dev/null); then
    pass "pop3 retr: byte-identical"
else
    fail "pop3 retr: byte-identical" "$(od -c "$work/retr" | head -5)"
fi
check "pop3 retr to a full disk" 9 "" "cannot write standard output: No space left on device" \
    -- sh -c "'$inet' pop3 retr 1 '$url' >/dev/full"
check "pop3 nothing lost after the failed write" 0 "^1 $size1
2 $size2\$" "" -- "$inet" pop3 list "$url"
check "pop3 -v: dialogue with the password masked" 0 "*" "> PASS \*\*\*\*" \
    -- "$inet" pop3 list -v "$url"
checks=$((checks + 1))
if "$inet" pop3 list -v "$url" 2>&1 >/dev/null | grep -q carol-pw; then
    echo "FAIL pop3 -v shows the password"
    failures=$((failures + 1))
else
    echo "ok   pop3 -v keeps the password out"
fi
check "pop3 no such message" 6 "" "RETR refused: -ERR" -- "$inet" pop3 retr 9 "$url"
check "pop3 nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" pop3 list "pop3://carol@127.0.0.1:1/"
printf 'machine other.test login x password y\nmachine 127.0.0.1\n  login carol\n  password "carol-pw"\n' >"$work/netrc"
check "pop3 --netrc-file gives user and password" 0 "^1 $size1" "" \
    -- env -u INET_PASSWORD "$inet" pop3 list --netrc-file "$work/netrc" "pop3://$pop3/"
check "pop3 no password and no terminal" 2 "" "no password for carol on 127.0.0.1" \
    -- env -u INET_PASSWORD setsid -w "$inet" pop3 list "$url"
check "pop3 dele" 0 "^deleted 2\$" "" -- "$inet" pop3 dele 2 "$url"
check "pop3 list after dele" 0 "^1 $size1\$" "" -- "$inet" pop3 list "$url"
# Last of the logins here: dovecot slows down logins after a failed one.
check "pop3 wrong password" 5 "" "PASS refused: -ERR" \
    -- env INET_PASSWORD=wrong "$inet" pop3 list "$url"

# Usage errors: the URL parser.
for bad in "pop3://carol@127.0.0.1:99999/" "pop3://carol@127.0.0.1:0/" "http://carol@127.0.0.1/" \
    "pop3://carol@127.0.0.1/INBOX" "pop3://carol:pw@127.0.0.1/" "pop3://carol@127.0.0.1/?x" \
    "pop3://carol@/" "127.0.0.1"; do
    check "pop3 usage error: $bad" 2 "" "inet pop3: " -- "$inet" pop3 list "$bad"
done
check "pop3 retr 0" 2 "" "message number" -- "$inet" pop3 retr 0 "$url"
check "pop3 --timeout 0" 2 "" "--timeout wants whole seconds" -- "$inet" pop3 list --timeout 0 "$url"
unset INET_PASSWORD

# A server that stops halfway through a message: the idle time-out ends the
# command (exit 8), and the sink it wrote into is not touched afterwards.
python3 "$here/stall_server.py" pop3 "$work/stall.port" &
stall_pid=$!
for _ in $(seq 1 100); do [ -s "$work/stall.port" ] && break; sleep 0.05; done
stall="127.0.0.1:$(cat "$work/stall.port")"
check "pop3 uidl: numbers as the server gave them" 0 "^1 uid-one
3 uid-three\$" "" -- env INET_PASSWORD=x "$inet" pop3 uidl "pop3://u@$stall/"
check "pop3 list: a message of 5 GB is listed" 0 "^1 120
3 5000000000\$" "" -- env INET_PASSWORD=x "$inet" pop3 list "pop3://u@$stall/"
check "pop3 retr stalls: timed out" 8 "stalled" "timed out after 1 s while waiting for RETR from $stall" \
    -- env INET_PASSWORD=x "$inet" pop3 retr 1 --timeout 1 "pop3://u@$stall/"

# ---------------------------------------------------------------- SMTP
smtp="127.0.0.1:$(env_of aiosmtpd PORT)"
msgdir="$(env_of aiosmtpd MSGDIR)"
printf 'From: a@inet.test\r\nTo: b@inet.test\r\nSubject: tool test\r\n\r\n.leading dot\r\n' >"$work/mail.eml"
check "smtp partial delivery" 7 "^sent [0-9]+ bytes to 1 of 2 recipient\(s\)\$" \
    "recipient c@example.org refused: 550 not a local recipient" \
    -- "$inet" smtp send --server "$smtp" --from a@inet.test --to b@inet.test \
    --to c@example.org "$work/mail.eml"
check "smtp partial delivery allowed" 0 "to 1 of 2" "refused: 550" \
    -- "$inet" smtp send --server "smtp://$smtp" --from a@inet.test --to b@inet.test \
    --to c@example.org --mail-rcpt-allowfails "$work/mail.eml"
check "smtp every recipient refused" 6 "" "no recipient was accepted" \
    -- "$inet" smtp send --server "$smtp" --from a@inet.test --to c@example.org "$work/mail.eml"
# -v shows each reply's own text: the DATA line is the final reply, not
# the 354 before it.
check "smtp -v shows each reply" 0 "to 1 of 1" "< 220 [^
]*
> HELO [^
]*
< 250 [^
]*
.*
> DATA
< 354 [^
]*
< 250 [^
]*
> QUIT" \
    -- "$inet" smtp send -v --server "$smtp" --from a@inet.test --to b@inet.test "$work/mail.eml"
check "smtp from standard input" 0 "to 1 of 1" "" \
    -- sh -c "'$inet' smtp send --server '$smtp' --from a@inet.test --to b@inet.test - <'$work/mail.eml'"
check "smtp nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" smtp send --server 127.0.0.1:1 --from a@inet.test --to b@inet.test "$work/mail.eml"
check "smtp port out of range" 2 "" "not a number from 1 to 65535" \
    -- "$inet" smtp send --server 127.0.0.1:65561 --from a@inet.test --to b@inet.test "$work/mail.eml"
check "smtp two files" 2 "" "one message FILE only" \
    -- "$inet" smtp send --server "$smtp" --from a@inet.test --to b@inet.test "$work/mail.eml" "$work/mail.eml"
check "smtp unreadable file" 1 "" "cannot read $work/none: No such file or directory" \
    -- "$inet" smtp send --server "$smtp" --from a@inet.test --to b@inet.test "$work/none"
if grep -rqs "^\.\.leading dot" "$msgdir" || grep -rqs "^\.leading dot" "$msgdir"; then
    pass "smtp message stored"
else
    fail "smtp message stored" "no message with the test body in $msgdir"
fi

# ---------------------------------------------------------------- NNTP
nntp="127.0.0.1:$(env_of inn2 PORT)"
group="$(env_of inn2 GROUP)"
user="$(env_of inn2 NEWS_USER)" pass="$(env_of inn2 NEWS_PASSWORD)"
id="tool.$$.$RANDOM@inet.test"
printf 'From: p@inet.test\r\nNewsgroups: %s\r\nSubject: tool\r\nMessage-ID: <%s>\r\n\r\n.dot line\r\n' \
    "$group" "$id" >"$work/article.txt"
check "news post" 0 "^240 " "" -- "$inet" news post "$work/article.txt" "news://$nntp/"
check "news over N- reaches the last article" 0 "<$id>" "" \
    -- "$inet" news over "$group" 1- "nntp://$nntp"
check "news over N- sends a range" 0 "*" "
> XOVER 1(-[0-9]+)?
" \
    -- "$inet" news over -v "$group" 1- "news://$nntp/"
check "news over 3-2" 2 "" "RANGE '3-2'" -- "$inet" news over "$group" 3-2 "news://$nntp/"
check "news article with login" 0 "
Message-ID: <$id>" "" \
    -- env INET_PASSWORD="$pass" "$inet" news article "$id" "news://$user@$nntp/"
check "news wrong password" 5 "" "AUTHINFO PASS refused: 481" \
    -- env INET_PASSWORD=wrong "$inet" news article "$id" "news://$user@$nntp/"
check "news no such article" 6 "" "ARTICLE refused: 430" \
    -- "$inet" news article "none.$$@inet.test" "news://$nntp/"
check "news article to a full disk" 9 "" "cannot write standard output: No space left on device" \
    -- sh -c "'$inet' news article '$id' 'news://$nntp/' >/dev/full"
kill "$stall_pid" 2>/dev/null
wait "$stall_pid" 2>/dev/null
rm -f "$work/stall.port"
python3 "$here/stall_server.py" nntp "$work/stall.port" &
stall_pid=$!
for _ in $(seq 1 100); do [ -s "$work/stall.port" ] && break; sleep 0.05; done
stall="127.0.0.1:$(cat "$work/stall.port")"
check "news article stalls: timed out" 8 "stalled" "timed out after 1 s while waiting for ARTICLE from $stall" \
    -- "$inet" news article a@b --timeout 1 "news://$stall/"

# ---------------------------------------------------------------- DNS
ns="$(env_of dnsmasq HOST)"
check "dns through --server" 0 "address:   10\.53\.1\.1
canonical: host\.example\.test" "" -- "$inet" dns alias1.example.test --server "$ns"
check "dns --server ADDR:PORT" 0 "address:   10\.53\.1\.1" "" \
    -- "$inet" dns host.example.test --server "$ns:53"
check "dns --server ADDR#PORT" 0 "address:   10\.53\.1\.1" "" \
    -- "$inet" dns host.example.test --server "$ns#53"
check "dns --reverse" 0 "host:      host\.example\.test" "" \
    -- "$inet" dns 10.53.1.1 --reverse --server "$ns"
check "dns --domain" 0 "asked as:  mail\.example\.test" "" \
    -- "$inet" dns mail --server "$ns" --domain example.test
check "dns no such name" 3 "" "cannot resolve missing\.example\.test: no such name" \
    -- "$inet" dns missing.example.test --server "$ns"
check "dns refused" 6 "" "refused by the name server" \
    -- "$inet" dns www.outside.test --server "$ns"
# A port where nothing listens ends at once (the kernel says unreachable).
check "dns name server unreachable" 4 "" "name server unreachable \(name server 127\.0\.0\.1:1\)" \
    -- "$inet" dns host.example.test --server 127.0.0.1:1
for bad in "$ns:99999" "$ns:0" "$ns:x" "name.example:53" "$ns/x"; do
    check "dns --server $bad is a usage error" 2 "" "inet dns: --server" \
        -- "$inet" dns host.example.test --server "$bad"
done
check "dns system look-up of /etc/hosts" 0 "address:   127\.0\.0\.1" "" -- "$inet" dns localhost

echo "servers: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
