#!/usr/bin/env bash
# cli.sh INET VERSION TOOLS_SOURCE_DIR: checks the tool's help, version and
# exit codes (0 ok, 2 usage error).
set -uo pipefail
inet="$1" version="$2" tools="$3"
failures=0 checks=0

# check NAME WANT_RC WANT_STDOUT_REGEX WANT_STDERR_REGEX -- ARGS...
check() {
    local name="$1" want_rc="$2" want_out="$3" want_err="$4"
    shift 5
    local out err rc
    out="$("$inet" "$@" 2>/tmp/cli.$$.err)"
    rc=$?
    err="$(cat /tmp/cli.$$.err)"
    rm -f /tmp/cli.$$.err
    checks=$((checks + 1))
    if [ "$rc" -ne "$want_rc" ]; then
        echo "FAIL $name: exit $rc, want $want_rc (stdout: $out; stderr: $err)"
        failures=$((failures + 1))
    elif [ -n "$want_out" ] && ! grep -Eq -- "$want_out" <<<"$out"; then
        echo "FAIL $name: stdout does not match /$want_out/: $out"
        failures=$((failures + 1))
    elif [ -z "$want_out" ] && [ -n "$out" ]; then
        echo "FAIL $name: unexpected stdout: $out"
        failures=$((failures + 1))
    elif [ -n "$want_err" ] && ! grep -Eq -- "$want_err" <<<"$err"; then
        echo "FAIL $name: stderr does not match /$want_err/: $err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

esc_version="${version//./\\.}"
check "version" 0 "^inet ${esc_version} \(library [0-9]{3}[rd] build [0-9]{4}, [A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} [0-9:]{8}\)\$" "" -- version
checks=$((checks + 1))
if [ "$("$inet" version | wc -l)" -ne 1 ]; then
    echo "FAIL version: not exactly one line"
    failures=$((failures + 1))
fi
check "version with extra argument" 2 "" "usage: inet version" -- version extra
check "--help" 0 "^usage: inet COMMAND" "" -- --help
check "-h" 0 "^usage: inet COMMAND" "" -- -h
check "help" 0 "^usage: inet COMMAND" "" -- help
check "no arguments" 2 "" "^usage: inet COMMAND" --
check "unknown command" 2 "" "unknown command 'no-such-command'" -- no-such-command

check "--version" 0 "^inet ${esc_version} \(library " "" -- --version
check "--help lists the exit codes" 0 "^  9  write error" "" -- --help
checks=$((checks + 1))
"$inet" --help >/dev/full 2>/tmp/cli.$$.err
rc=$?
if [ "$rc" -ne 9 ] || ! grep -q "cannot write standard output: No space left on device" /tmp/cli.$$.err; then
    echo "FAIL --help to a full disk: exit $rc, $(cat /tmp/cli.$$.err)"
    failures=$((failures + 1))
else
    echo "ok   --help to a full disk"
fi
rm -f /tmp/cli.$$.err

# Every command has --help on standard output with its exit codes, and
# tells a bad option as a usage error.
for cmd in dns ftp hbci imap ldap message news pop3 smtp; do
    check "$cmd --help" 0 "^  10 protocol error" "" -- "$cmd" --help
    check "$cmd bad option" 2 "" "^inet $cmd: " -- "$cmd" send --no-such-option x
done
check "version --help" 0 "^usage: inet version" "" -- version --help

# Messages: every --to kept, Date and Message-ID written unless given.
msg="$("$inet" message build --from 'A <a@example.test>' --to b@example.test --to c@example.test)"
for want in "^To: b@example.test, c@example.test" "^Date: " "^Message-ID: <[0-9]{8}\.[0-9]+\.[0-9]+\.[0-9a-f]{32}@example\.test>"; do
    checks=$((checks + 1))
    if grep -Eq -- "$want" <<<"$msg"; then
        echo "ok   message build: $want"
    else
        echo "FAIL message build: no /$want/ in: $msg"
        failures=$((failures + 1))
    fi
done
check "message build keeps a given Message-ID and Date" 0 "Message-ID: <given@x.test>" "" \
    -- message build --from a@x.test --to b@x.test --message-id '<given@x.test>' --date 'Mon, 21 Dec 2026 03:00:00 +0000'
check "message parse of an empty file" 1 "" "is empty" -- message parse /dev/null
check "message parse of a missing file" 1 "" "No such file or directory" -- message parse /nonexistent/x
checks=$((checks + 1))
"$inet" message build --from a@x.test --to b@x.test >/dev/full 2>/tmp/cli.$$.err
rc=$?
if [ "$rc" -ne 9 ]; then
    echo "FAIL message build to a full disk: exit $rc, $(cat /tmp/cli.$$.err)"
    failures=$((failures + 1))
else
    echo "ok   message build to a full disk"
fi
rm -f /tmp/cli.$$.err

# --help lists every subcommand that tools/cmd_*.cxx registers, with a summary.
help="$("$inet" --help)"
for src in "$tools"/cmd_*.cxx; do
    name="$(sed -n 's/^INET_TOOL_COMMAND(\([a-z0-9_]*\),.*/\1/p' "$src")"
    checks=$((checks + 1))
    if [ -z "$name" ]; then
        echo "FAIL $src registers no command"
        failures=$((failures + 1))
    elif ! grep -Eq "^  $name +[^ ]" <<<"$help"; then
        echo "FAIL --help does not list $name"
        failures=$((failures + 1))
    else
        echo "ok   --help lists $name"
    fi
done

echo "cli: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
