#!/usr/bin/env bash
# servers.sh INET PEERS_DIR TESTS_DIR: the tool against a private dovecot,
# aiosmtpd, Postfix (TLS and AUTH), innd, dnsmasq, slapd, vsftpd and an HBCI
# answerer (started by the CTest fixtures into PEERS_DIR) and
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

# kept_out NAME SECRET -- COMMAND...: neither output of COMMAND holds SECRET.
kept_out() {
    local name="$1" secret="$2"
    shift 3
    if "$@" 2>&1 | grep -qF -- "$secret"; then
        fail "$name -v shows the password" "it is in the output"
    else
        pass "$name -v keeps the password out"
    fi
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
kept_out pop3 carol-pw -- "$inet" pop3 list -v "$url"
check "pop3 no such message" 6 "" "RETR refused: -ERR" -- "$inet" pop3 retr 9 "$url"
check "pop3 nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" pop3 list "pop3://carol@127.0.0.1:1/"
printf 'machine other.test login x password y\nmachine 127.0.0.1\n  login carol\n  password "carol-pw"\n' >"$work/netrc"
check "pop3 --netrc-file gives user and password" 0 "^1 $size1" "" \
    -- env -u INET_PASSWORD "$inet" pop3 list --netrc-file "$work/netrc" "pop3://$pop3/"
check "pop3 no password and no terminal" 2 "" "no password for carol on 127.0.0.1" \
    -- env -u INET_PASSWORD setsid -w "$inet" pop3 list "$url"
# --facade: the same commands through the mail facade.
check "pop3 --facade list" 0 "^1 $size1
2 $size2\$" "^\$" -- "$inet" pop3 list --facade "$url"
check "pop3 --facade uidl" 0 "^1 [^ ]+
2 [^ ]+\$" "" -- "$inet" pop3 uidl --facade "$url"
check "pop3 --facade retr: the parsed message" 0 "Subject: first.*body one" "" -- "$inet" pop3 retr 1 --facade "$url"
check "pop3 --facade no such message" 6 "" "RETR refused: -ERR" \
    -- "$inet" pop3 retr 9 --facade "$url"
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

# ---------------------------------------------------------------- IMAP
imap="127.0.0.1:$(env_of dovecot IMAP_PORT)"
imap_box="$(env_of dovecot MAILROOT)/imap1"
rm -rf "$imap_box"
mkdir -p "$imap_box/new" "$imap_box/cur" "$imap_box/tmp"
printf 'From: a@inet.test\nSubject: first\n\nbody one\n' >"$imap_box/cur/1.M1P1.tool:2,"
printf 'From: b@inet.test\nSubject: multi\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\npart one\n--b--\n' \
    >"$imap_box/cur/2.M2P1.tool:2,"
chmod -R a+rwX "$imap_box"
imap_url="imap://imap1@$imap/INBOX"
# The section keeps the password of the other sections.
saved_password="${INET_PASSWORD-}"
export INET_PASSWORD=imap1-pw
check "imap list: one name a line" 0 "^INBOX\$" "" -- "$inet" imap list "imap://imap1@$imap/"
check "imap status" 0 "^INBOX messages=2 recent=[0-9]+ uidnext=3 uidvalidity=[0-9]+ unseen=2\$" "" \
    -- "$inet" imap status "$imap_url"
check "imap select: data as it arrives" 0 "exists 2" "" -- "$inet" imap select "$imap_url"
check "imap search by subject" 0 "^2\$" "" -- "$inet" imap search subject multi "$imap_url"
check "imap search: all when no key" 0 "^1
2\$" "" -- "$inet" imap search "$imap_url"
check "imap fetch: header, blank line, body" 0 "^From: b@inet.test
Subject: multi
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=\"b\"

--b
Content-Type: text/plain

part one
--b--\$" "" -- sh -c "'$inet' imap fetch 2 '$imap_url' | tr -d '\\r'"
check "imap fetch to a full disk" 9 "" "cannot write standard output" \
    -- sh -c "'$inet' imap fetch 1 '$imap_url' >/dev/full"
check "imap store: the flags the server reports" 0 '^1 flags \(\\Seen \$Junk\)$' "" \
    -- "$inet" imap store 1 +'\Seen' '$Junk' "$imap_url"
check "imap store without a flag" 2 "" "store wants" -- "$inet" imap store 1 "$imap_url"
check "imap copy" 0 "^copied 1:2\$" "" -- "$inet" imap copy 1:2 INBOX "$imap_url"
check "imap copy to no such mailbox" 6 "" "COPY refused: \[TRYCREATE\]" \
    -- "$inet" imap copy 1 Nowhere "$imap_url"
printf 'From: c@inet.test\r\nSubject: appended\r\n\r\nnew body\r\n' >"$work/imap-new.eml"
check "imap append" 0 "^appended\$" "" -- "$inet" imap append "$work/imap-new.eml" "$imap_url"
check "imap search finds the appended message" 0 "^5\$" "" \
    -- "$inet" imap search subject appended "$imap_url"
check "imap append of a missing file" 1 "" "cannot read $work/none: No such file" \
    -- "$inet" imap append "$work/none" "$imap_url"
check "imap -v: dialogue with the password masked" 0 "*" "> LOGIN imap1 \*\*\*\*" \
    -- "$inet" imap status -v "$imap_url"
kept_out imap imap1-pw -- "$inet" imap status -v "$imap_url"
check "imap wrong password" 5 "" "LOGIN refused" \
    -- env INET_PASSWORD=wrong "$inet" imap status "$imap_url"
check "imap without a mailbox" 2 "" "status wants a mailbox" \
    -- "$inet" imap status "imap://imap1@$imap/"
check "imap nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" imap list "imap://imap1@127.0.0.1:1/"
check "imap bad message number" 2 "" "not a message number" -- "$inet" imap fetch x "$imap_url"
export INET_PASSWORD="$saved_password"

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
check "smtp --facade partial delivery" 7 "^sent [0-9]+ bytes to 1 of 2 recipient\(s\)\$" \
    "recipient c@example.org refused: 550 not a local recipient" \
    -- "$inet" smtp send --facade --server "$smtp" --from a@inet.test --to b@inet.test \
    --to c@example.org "$work/mail.eml"
check "smtp --facade every recipient refused" 6 "" "no recipient was accepted" \
    -- "$inet" smtp send --facade --server "$smtp" --from a@inet.test --to c@example.org \
    "$work/mail.eml"
if grep -rqsE "^Message-ID: <[0-9]{8}\.[0-9]+\.[0-9]+\.[0-9a-f]{32}@" "$msgdir"; then
    pass "smtp --facade message prepared"
else
    fail "smtp --facade message prepared" "no stored message with a generated Message-ID"
fi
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
printf 'From: p@inet.test\r\nNewsgroups: %s\r\nSubject: facade %s\r\n\r\nbody\r\n' \
    "$group" "$$" >"$work/facade.txt"
check "news --facade post" 0 "^240 " "" -- "$inet" news post --facade "$work/facade.txt" \
    "news://$nntp/"
check "news --facade over" 0 "	facade $$	p@inet.test	" "" \
    -- "$inet" news over --facade "$group" 1- "news://$nntp/"
check "news --facade group" 0 "^211 [0-9]+ [0-9]+ [0-9]+ $group\$" "" \
    -- "$inet" news group --facade "$group" "news://$nntp/"
check "news --facade article with login" 0 "
Message-ID: <$id>" "" \
    -- env INET_PASSWORD="$pass" "$inet" news article --facade "$id" "news://$user@$nntp/"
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

# ---------------------------------------------------------------- LDAP
ldap="ldap://127.0.0.1:$(env_of slapd PORT)"
people="ou=people,dc=example,dc=test"
admin="$(env_of slapd ADMIN_DN)"
admin_pw="$(env_of slapd ADMIN_PW)"
new="uid=tool1,$people"
# A run before this one may have left the test entry behind.
env INET_PASSWORD="$admin_pw" "$inet" ldap delete -D "$admin" "$new" "$ldap/" >/dev/null 2>&1

check "ldap search: one entry as LDIF" 0 "^dn: uid=user1,$people
objectClass: inetOrgPerson
uid: user1
cn: User 1
sn: Number1
mail: user1@example.test\$" "^\$" -- "$inet" ldap search "$ldap/uid=user1,$people"
# Each scope, and filters with escapes: dn: lines counted.
while IFS='|' read -r want what query; do
    checks=$((checks + 1))
    got="$("$inet" ldap search "$ldap/$query" 2>"$work/err" | grep -c '^dn: ')"
    if [ "$got" = "$want" ]; then
        echo "ok   ldap search $what"
    else
        echo "FAIL ldap search $what: $got entries, want $want ($(cat "$work/err"))"
        failures=$((failures + 1))
    fi
done <<EOF
1|scope base|$people?uid?base
20|scope one|$people?uid?one
21|scope sub|$people?uid?sub
1|scope one from the top|dc=example,dc=test?ou?ONE
1|\\20 is a blank|dc=example,dc=test?cn?sub?(cn=User\\201)
0|\\2a is a star, not a wildcard|dc=example,dc=test?cn?sub?(cn=User \\2a)
10|and, not, substring, \\30|$people?uid?one?(&(uid=user1*)(!(uid=user1\\30)))
3|or, present, %-encoded|$people?uid?one?(%7C(uid=user2)(uid=user3)(&(mail=*)(uid=*r4)))
2|final and any substrings|$people?uid?one?(uid=*s*r2*)
EOF
check "ldap search: the attributes asked for, in the entry's order" 0 "^dn: uid=user2,$people
sn: Number2
mail: user2@example.test\$" "" -- "$inet" ldap search "$ldap/uid=user2,$people?mail,sn"
check "ldap search: no such base" 6 "" "search refused: no such object \(32\)" \
    -- "$inet" ldap search "$ldap/ou=none,dc=example,dc=test"
for bad in "(cn=User" "(&)" "(cn=a\\zz)" "(cn=a)(cn=b)" "(cn:dn:=x)" "(cn>=a*)" "(=x)" "(cn=a**b)"; do
    check "ldap filter $bad is a usage error" 2 "" "inet ldap: filter " \
        -- "$inet" ldap search "$ldap/$people?uid?sub?$bad"
done
for bad in "ldap://127.0.0.1:99999/$people" "http://127.0.0.1/$people" "$ldap/$people?uid?wide" \
    "$ldap/" "ldap://cn=x@127.0.0.1/$people" "$ldap/$people?uid?sub?(uid=x)?!ext" "$ldap/%zz"; do
    check "ldap search URL $bad is a usage error" 2 "" "inet ldap: " -- "$inet" ldap search "$bad"
done
check "ldap delete with a DN in the URL" 2 "" "only search takes a DN" \
    -- "$inet" ldap delete "$new" "$ldap/$people"
check "ldap nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" ldap search "ldap://127.0.0.1:1/$people"
check "ldap refused bind" 5 "" "bind as $admin refused: invalid credentials \(49\)" \
    -- env INET_PASSWORD=wrong "$inet" ldap delete -D "$admin" "$new" "$ldap/"
check "ldap -D with an empty password" 2 "" "an empty password for $admin" \
    -- env INET_PASSWORD= "$inet" ldap delete -D "$admin" "$new" "$ldap/"

export INET_PASSWORD="$admin_pw"
# A folded DN, a comment with its continuation, a base64 value that is not
# ASCII, and a second value of the same attribute.
printf 'version: 1\n# the entry\n  of the tool test\ndn: uid=tool1,\n ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: tool1\ncn: Tool One\nsn: One\ndescription:: w7xiZXIgYWxs\ndescription: plain\n' \
    >"$work/add.ldif"
check "ldap add" 0 "^added $new\$" "" -- "$inet" ldap add -D "$admin" "$work/add.ldif" "$ldap/"
check "ldap add: read back, the value not ASCII in base64" 0 "^dn: $new
objectClass: inetOrgPerson
uid: tool1
cn: Tool One
sn: One
description:: w7xiZXIgYWxs
description: plain\$" "" -- "$inet" ldap search "$ldap/$new"
check "ldap add again: already exists" 6 "" "add $new refused: entry already exists \(68\)" \
    -- "$inet" ldap add -D "$admin" "$work/add.ldif" "$ldap/"
printf 'dn: %s\nchangetype: modify\nreplace: sn\nsn: Replaced\n-\nadd: mail\nmail: tool1@example.test\n-\ndelete: description\n-\n' \
    "$new" >"$work/modify.ldif"
check "ldap modify from standard input" 0 "^modified $new\$" "" \
    -- sh -c "'$inet' ldap modify -D '$admin' - '$ldap/' <'$work/modify.ldif'"
check "ldap modify: replaced, added, deleted" 0 "^dn: $new
objectClass: inetOrgPerson
uid: tool1
cn: Tool One
sn: Replaced
mail: tool1@example.test\$" "" -- "$inet" ldap search "$ldap/$new"
check "ldap compare true" 0 "^true\$" "" -- "$inet" ldap compare "$new" sn Replaced "$ldap/"
check "ldap compare false" 1 "^false\$" "" -- "$inet" ldap compare "$new" sn One "$ldap/"
check "ldap compare: no such entry" 6 "" "compare refused: no such object" \
    -- "$inet" ldap compare "uid=none,$people" sn One "$ldap/"
printf 'dn: %s\nsn: Other\n' "$new" >"$work/nochange.ldif"
check "ldap modify wants a changetype" 1 "" "nochange.ldif:1: no 'changetype:'" \
    -- "$inet" ldap modify -D "$admin" "$work/nochange.ldif" "$ldap/"
printf 'dn: %s\nchangetype: modify\nreplace: sn\nsn: A\ncn: B\n' "$new" >"$work/badsection.ldif"
check "ldap modify: a value of another attribute in a section" 1 "" "badsection.ldif:5: 'cn' in the section of 'sn'" \
    -- "$inet" ldap modify -D "$admin" "$work/badsection.ldif" "$ldap/"
check "ldap -v: the dialogue, the password masked" 0 "^true\$" "> BIND $admin \*\*\*\*" \
    -- "$inet" ldap compare -v -D "$admin" "$new" sn Replaced "$ldap/"
kept_out ldap "$admin_pw" -- "$inet" ldap compare -v -D "$admin" "$new" sn Replaced "$ldap/"
check "ldap delete" 0 "^deleted $new\$" "" -- "$inet" ldap delete -D "$admin" "$new" "$ldap/"
check "ldap deleted: gone" 6 "" "no such object" -- "$inet" ldap search "$ldap/$new"
check "ldap delete anonymously: refused" 6 "" "delete refused: " \
    -- env -u INET_PASSWORD "$inet" ldap delete "uid=user1,$people" "$ldap/"
check "ldap search to a full disk" 9 "" "cannot write standard output: No space left on device" \
    -- sh -c "'$inet' ldap search '$ldap/$people?uid?sub' >/dev/full"
unset INET_PASSWORD

# ---------------------------------------------------------------- HBCI
hbci="hbci://127.0.0.1:$(env_of hbci PORT)"
answer="$(env_of hbci ANSWER)"
head -c 100 /dev/zero | tr '\0' 'r' >"$work/request.bin"
rm -f "$work/answer.bin"
check "hbci send -o: the answer's size" 0 "^received 5000 bytes\$" "" \
    -- "$inet" hbci send "$hbci" "$work/request.bin" -o "$work/answer.bin"
if cmp -s "$work/answer.bin" "$answer"; then
    pass "hbci send -o: the answer byte for byte"
else
    fail "hbci send -o: the answer byte for byte" "$(wc -c <"$work/answer.bin") bytes differ"
fi
"$inet" hbci send "$hbci" "$work/request.bin" >"$work/answer2.bin" 2>"$work/err"
if cmp -s "$work/answer2.bin" "$answer" && grep -qx "received 5000 bytes" "$work/err"; then
    pass "hbci send: the answer on standard output, its size on standard error"
else
    fail "hbci send to standard output" "$(wc -c <"$work/answer2.bin") bytes; $(cat "$work/err")"
fi
check "hbci nothing listening" 4 "" "cannot connect to 127.0.0.1:1" \
    -- "$inet" hbci send hbci://127.0.0.1:1 "$work/request.bin"
check "hbci no port" 2 "" "names no port" -- "$inet" hbci send hbci://127.0.0.1 "$work/request.bin"
kill "$stall_pid" 2>/dev/null
wait "$stall_pid" 2>/dev/null
rm -f "$work/stall.port"
python3 "$here/stall_server.py" hbci "$work/stall.port" &
stall_pid=$!
for _ in $(seq 1 100); do [ -s "$work/stall.port" ] && break; sleep 0.05; done
stall="127.0.0.1:$(cat "$work/stall.port")"
rm -f "$work/cut.bin"
check "hbci answer stalls: timed out" 8 "" "no answer from $stall for 1 s \(1000 bytes received\)" \
    -- "$inet" hbci send --timeout 1 "hbci://$stall" "$work/request.bin" -o "$work/cut.bin"
if [ -e "$work/cut.bin" ]; then
    fail "hbci a cut answer is not written" "$work/cut.bin exists"
else
    pass "hbci a cut answer is not written"
fi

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

# ---------------------------------------------------------------- TLS
# dovecot (STLS, pop3s), Postfix (STARTTLS, smtps, AUTH) and nnrpd (STARTTLS,
# nntps) serve the test certificate; --cacert names its CA.
ca="$(env_of dovecot TLS_CA)"
pop3s="127.0.0.1:$(env_of dovecot POP3S_PORT)"
export INET_PASSWORD=carol-pw
check "pop3s:// with the CA" 0 "^1 $size1" "" -- "$inet" pop3 list --cacert "$ca" "pop3s://carol@$pop3s/"
check "pop3 --starttls" 0 "^1 $size1" "" -- "$inet" pop3 list --starttls --cacert "$ca" "$url"
check "pop3s:// unknown CA is refused with its cause" 4 "" \
    "connect: cannot connect to $pop3s: certificate verification failed: unknown issuer" \
    -- "$inet" pop3 list "pop3s://carol@$pop3s/"
check "pop3s:// --insecure takes it" 0 "^1 $size1" "" -- "$inet" pop3 list --insecure "pop3s://carol@$pop3s/"
check "pop3s:// with --starttls is a usage error" 2 "" "--starttls is for the plaintext scheme" \
    -- "$inet" pop3 list --starttls "pop3s://carol@$pop3s/"
check "pop3s:// on the plaintext port fails the handshake" 4 "" "TLS handshake failed" \
    -- "$inet" pop3 list --cacert "$ca" "pop3s://carol@$pop3/"
pf_ca="$(env_of postfix TLS_CA)"
pf="127.0.0.1:$(env_of postfix PORT)"
pfs="127.0.0.1:$(env_of postfix SMTPS_PORT)"
printf 'Subject: over TLS\r\n\r\nbody\r\n' >"$work/tls.eml"
export INET_PASSWORD="$(env_of postfix SASL_PASSWORD)"
check "smtp smtps:// with AUTH" 0 "^sent [0-9]+ bytes to 1 of 1 recipient\(s\)\$" "" \
    -- "$inet" smtp send --server "smtps://$pfs" --cacert "$pf_ca" --user sender \
    --from a@inet.test --to b@inet.test "$work/tls.eml"
check "smtp --starttls with AUTH" 0 "^sent [0-9]+ bytes" "" \
    -- "$inet" smtp send --server "$pf" --starttls --cacert "$pf_ca" --user sender \
    --from a@inet.test --to b@inet.test "$work/tls.eml"
INET_PASSWORD=wrong check "smtp AUTH with a wrong password" 5 "" "AUTH refused: 535" \
    -- "$inet" smtp send --server "$pf" --starttls --cacert "$pf_ca" --user sender \
    --from a@inet.test --to b@inet.test "$work/tls.eml"
check "smtp --user without TLS is a usage error" 2 "" "--user needs TLS" \
    -- "$inet" smtp send --server "$pf" --user sender --from a@inet.test --to b@inet.test \
    "$work/tls.eml"
check "smtp --starttls where it is not offered" 4 "" "the server does not offer STARTTLS" \
    -- "$inet" smtp send --server "$smtp" --starttls --from a@inet.test --to b@inet.test \
    "$work/tls.eml"
nn_ca="$(env_of inn2 TLS_CA)"
check "news nntps://" 0 "^211 [0-9]+ [0-9]+ [0-9]+ inet\.test\.one\$" "" \
    -- "$inet" news group inet.test.one --cacert "$nn_ca" "nntps://127.0.0.1:$(env_of inn2 NNTPS_PORT)/"
check "news --starttls" 0 "^211 " "" -- "$inet" news group inet.test.one --starttls \
    --cacert "$nn_ca" "news://127.0.0.1:$(env_of inn2 READER_PORT)/"

# ---------------------------------------------------------------- FTP
fhost="$(env_of vsftpd HOST)" fport="$(env_of vsftpd PORT)"
check "ftp get anonymous to standard output" 0 "^Hello over FTP\.$" "" -- \
    "$inet" ftp get "ftp://$fhost:$fport/hello.txt" -
check "ftp put anonymous is refused" 6 "" "STOR refused: 55[03] " -- \
    "$inet" ftp put "$here/cli.sh" "ftp://$fhost:$fport/up.txt"
fuser="$(env_of vsftpd FTP_USER)"
if [ -n "$fuser" ]; then
    furl="ftp://$fuser@$fhost:$fport"
    export INET_PASSWORD="$(env_of vsftpd FTP_PASSWORD)"
    head -c 200000 /dev/urandom >"$work/up.bin"
    check "ftp mkdir" 0 "" "" -- "$inet" ftp mkdir "$furl/tooldir"
    check "ftp put" 0 "" "" -- "$inet" ftp put "$work/up.bin" "$furl/tooldir/f.bin"
    check "ftp ls" 0 "^- 200000 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} f\.bin$" "" -- \
        "$inet" ftp ls "$furl/tooldir"
    head -c 50000 "$work/up.bin" >"$work/down.bin"
    check "ftp get --resume" 0 "" "> REST 50000, RETR tooldir/f\.bin" -- \
        "$inet" ftp get --resume -v "$furl/tooldir/f.bin" "$work/down.bin"
    if cmp -s "$work/up.bin" "$work/down.bin"; then pass "ftp get --resume gives the file"; else
        fail "ftp get --resume" "the file differs"; fi
    check "ftp mv" 0 "" "" -- "$inet" ftp mv "$furl/tooldir/f.bin" tooldir/g.bin
    check "ftp rm" 0 "" "" -- "$inet" ftp rm "$furl/tooldir/g.bin"
    check "ftp rm of what is not there" 6 "" "DELE refused: 550 " -- \
        "$inet" ftp rm "$furl/tooldir/g.bin"
    check "ftp get to a full disk" 9 "" "cannot write" -- \
        sh -c "\"$inet\" ftp get \"ftp://$fhost:$fport/hello.txt\" - >/dev/full"
    check "ftp wrong password" 5 "" "PASS refused: 530 " -- \
        env INET_PASSWORD=wrong "$inet" ftp ls "$furl/"
    unset INET_PASSWORD
fi
check "ftp without a path" 2 "" "needs a path" -- "$inet" ftp rm "ftp://$fhost:$fport/"

echo "servers: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
