#!/usr/bin/env bash
# run.sh BUILD_DIR SOURCE_DIR CXX CXXFLAGS VERSION [PEERS_DIR PRELOAD]
# Installs BUILD_DIR into a scratch prefix, moves the tree elsewhere (the
# install must be relocatable), then builds and runs the consumer program
# with find_package(inet) and with pkg-config against it, and builds the
# installed example programs warning-free. With PEERS_DIR (the state of the
# servers the CTest fixtures started) each example runs once against its
# server, with PRELOAD (the off-machine guard) preloaded.
set -euo pipefail
build="$1" src="$2" cxx="$3" flags="$4" version="$5" peers="${6:-}" preload="${7:-}"
major="${version%%.*}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" ||
    { cat "$tmp/install.log"; fail "cmake --install"; }
mv "$tmp/first" "$tmp/prefix"
prefix="$tmp/prefix"

cfg="$(find "$prefix" -path '*/cmake/inet/inetConfig.cmake')"
pc="$(find "$prefix" -path '*/pkgconfig/inet.pc')"
[ -n "$cfg" ] || fail "no inetConfig.cmake installed"
[ -f "$(dirname "$cfg")/inetConfigVersion.cmake" ] || fail "no inetConfigVersion.cmake installed"
[ -n "$pc" ] || fail "no inet.pc installed"
[ -f "$prefix/include/inet/inet.hxx" ] || fail "umbrella header not installed"
[ -f "$prefix/include/inet/export.hxx" ] || fail "export.hxx not installed"
page="$(find "$prefix" -path '*/man1/inet.1')"
[ -n "$page" ] || fail "no man page man1/inet.1 installed"
cmp -s "$page" "$build/tools/inet.1" || fail "the installed man page is not the built one"
examples="$(find "$prefix" -path '*/doc/inet/examples/CMakeLists.txt')"
[ -n "$examples" ] || fail "no examples installed under doc/inet/examples"
examples="$(dirname "$examples")"
if find "$prefix/include" -type f ! -name '*.hxx' | grep -q .; then
    fail "non-header files installed under include/"
fi
libdir="$(dirname "$(dirname "$pc")")"
[ -e "$libdir/libinet.so" ] || fail "no libinet.so in $libdir"

# loads BINARY: true when BINARY resolves libinet to the installed copy.
loads() {
    local found
    found="$(ldd "$1" | awk '$1 ~ /^libinet\.so/ {print $3}')"
    [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$libdir/libinet.so")" ]
}

# The tool runs from the moved tree and finds its library there.
out="$("$prefix/bin/inet" version)" || fail "installed inet version failed"
case "$out" in
"inet $version (library "*) ;;
*) fail "installed inet version printed '$out'" ;;
esac
loads "$prefix/bin/inet" || fail "installed tool does not load $libdir/libinet.so"

expect_output() {
    local out="$1"
    grep -qx "consumer: built" <<<"$out" || fail "consumer printed: $out"
    if [ -f "$prefix/include/inet/platform/string.hxx" ]; then
        grep -qx 'consumer: String("x").Len() = 1' <<<"$out" || fail "consumer printed: $out"
    fi
}

# 1. find_package(inet) + inet::inet, with the version rules of the package.
configure() {
    cmake -S "$src/consumer" -B "$1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags -Wl,--no-as-needed" "${@:2}" >"$1.log" 2>&1
}
configure "$tmp/cm" -DINET_WANT_VERSION="$major" || { cat "$tmp/cm.log"; fail "configure consumer"; }
cmake --build "$tmp/cm" >"$tmp/cm-build.log" 2>&1 || { cat "$tmp/cm-build.log"; fail "build consumer"; }
out="$("$tmp/cm/consumer")" || fail "cmake consumer exited $?"
expect_output "$out"
loads "$tmp/cm/consumer" || fail "cmake consumer does not load the installed library"
if configure "$tmp/cm-next" -DINET_WANT_VERSION="$((major + 1)).0"; then
    fail "find_package accepted major version $((major + 1)) for $version"
fi

# 2. pkg-config.
pcflags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs inet)" ||
    fail "pkg-config --cflags --libs inet"
[ "$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --modversion inet)" = "$version" ] ||
    fail "pkg-config reports another version"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$src/consumer/main.cxx" -o "$tmp/pc-consumer" \
    -Wl,--no-as-needed -Wl,-rpath,"$libdir" $pcflags || fail "compile with pkg-config flags"
out="$("$tmp/pc-consumer")" || fail "pkg-config consumer exited $?"
expect_output "$out"
loads "$tmp/pc-consumer" || fail "pkg-config consumer does not load the installed library"
# 3. A program with its own global String beside the library's headers; its
# destructor must never run from inside the library. And one written against
# the unqualified names, with the opt-in header.
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$src/clash/main.cxx" "$src/clash/app_string.cxx" -o "$tmp/clash" \
    -Wl,--no-as-needed -Wl,-rpath,"$libdir" $pcflags || fail "compile the program with its own String"
"$tmp/clash" || fail "the program with its own String"

# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$src/clash/unqualified.cxx" -o "$tmp/unqualified" \
    -Wl,--no-as-needed -Wl,-rpath,"$libdir" $pcflags || fail "compile with the global-names header"
"$tmp/unqualified" || fail "the program using unqualified names"

# 4. No call inside the library goes through the PLT to a function the library
# defines itself (such a call could be bound to a program's definition).
lib="$(readlink -f "$libdir/libinet.so")"
readelf -W --dyn-syms "$lib" |
    awk '$7 != "UND" && $4 == "FUNC" {sub(/@.*/, "", $8); print $8}' | sort -u >"$tmp/defined"
readelf -rW "$lib" | awk '/JUMP_SLOT/ {sub(/@.*/, "", $5); print $5}' | sort -u >"$tmp/plt"
[ -s "$tmp/defined" ] || fail "readelf listed no functions defined by $lib"
bound="$(comm -12 "$tmp/defined" "$tmp/plt")"
[ -z "$bound" ] || fail "PLT calls to functions libinet.so defines: $(head -5 <<<"$bound")"

# 5. The example programs, as a user builds them from the installed copy.
cmake -S "$examples" -B "$tmp/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags -Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/examples.log" 2>&1 ||
    { cat "$tmp/examples.log"; fail "configure the examples"; }
cmake --build "$tmp/examples" >"$tmp/examples-build.log" 2>&1 ||
    { cat "$tmp/examples-build.log"; fail "build the examples"; }
echo "install: cmake and pkg-config consumers and the examples built against $prefix"
[ -n "$peers" ] || exit 0

# 6. Each example once against a real server on loopback.
env_of() { sed -n "s/^$2=//p" "$peers/$1.env"; }
# example WANT_RC WANT_STDOUT_REGEX WANT_STDERR_REGEX NAME ARGS...: runs
# example NAME; the regexes are matched against the whole text.
example() {
    local rc=0 want_rc="$1" want_out="$2" want_err="$3" name="$4"
    shift 4
    LD_PRELOAD="$preload" "$tmp/examples/$name" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || rc=$?
    [ "$rc" -eq "$want_rc" ] ||
        fail "$name $*: exit $rc, want $want_rc (stdout: $(cat "$tmp/out"); stderr: $(cat "$tmp/err"))"
    [[ "$(cat "$tmp/out")" =~ $want_out ]] || fail "$name $*: stdout: $(cat "$tmp/out")"
    [[ "$(cat "$tmp/err")" =~ $want_err ]] || fail "$name $*: stderr: $(cat "$tmp/err")"
}

dns="$(env_of dnsmasq HOST)"
example 0 "^host\.example\.test has address 10\.53\.1\.1\$" "^\$" dns_lookup host.example.test "$dns"
example 0 "^alias1\.example\.test has address 10\.53\.1\.1
alias1\.example\.test is an alias for host\.example\.test\$" "^\$" dns_lookup alias1.example.test "$dns"
example 1 "^\$" "^dns_lookup: cannot resolve nosuch\.example\.test: no answer \(no such name\)\$" dns_lookup nosuch.example.test "$dns"

smtp="$(env_of aiosmtpd PORT)" msgs="$(env_of aiosmtpd MSGDIR)"
rm -f "$msgs"/*
subject="example $$"
example 0 "^sent: [0-9]+ bytes to rcpt@inet\.test\$" "^\$" \
    smtp_send 127.0.0.1 "$smtp" sender@inet.test rcpt@inet.test "$subject"
grep -qx "RCPT rcpt@inet.test" "$msgs"/*.env 2>/dev/null || fail "smtp_send: the server got no RCPT"
grep -q "^Subject: $subject" "$msgs"/*.data 2>/dev/null || fail "smtp_send: the server got no message"
example 1 "^\$" "^smtp_send: RCPT TO: server reply 550: not a local recipient\$" smtp_send 127.0.0.1 "$smtp" sender@inet.test someone@elsewhere.test

pop3="$(env_of dovecot PORT)" imap="$(env_of dovecot IMAP_PORT)"
box="$(env_of dovecot MAILROOT)/alice"
rm -f "$box"/new/* "$box"/cur/*
printf 'From: a@inet.test\r\nSubject: one\r\n\r\nfirst\r\n' >"$box/new/1.eml"
printf 'From: a@inet.test\r\nSubject: two\r\n\r\nthe second\r\n' >"$box/new/2.eml"
chmod 666 "$box"/new/*
export INET_PASSWORD=alice-pw
example 0 "^1 $(wc -c <"$box/new/1.eml")
2 $(wc -c <"$box/new/2.eml")\$" "^\$" pop3_list 127.0.0.1 "$pop3" alice
example 0 "^INBOX: 2 messages\$" "^\$" imap_status 127.0.0.1 "$imap" alice
INET_PASSWORD=wrong example 1 "^\$" "^pop3_list: PASS: negative reply: -ERR .*Authentication failed" \
    pop3_list 127.0.0.1 "$pop3" alice

news="$(env_of inn2 PORT)" group="$(env_of inn2 GROUP)"
printf 'From: poster@inet.test\r\nNewsgroups: %s\r\nSubject: %s\r\n\r\nan article\r\n' \
    "$group" "$subject" >"$tmp/article"
"$prefix/bin/inet" news post "$tmp/article" "news://127.0.0.1:$news/" >/dev/null ||
    fail "cannot post the article the nntp_read example reads"
example 0 "(^|
)[0-9]+	$subject\$" "^\$" nntp_read 127.0.0.1 "$news" "$group" 3
echo "install: every example ran against its server"
