#!/usr/bin/env bash
# run.sh BUILD_DIR SOURCE_DIR CXX CXXFLAGS VERSION
# Installs BUILD_DIR into a scratch prefix, moves the tree elsewhere (the
# install must be relocatable), then builds and runs the consumer program
# with find_package(inet) and with pkg-config against it.
set -euo pipefail
build="$1" src="$2" cxx="$3" flags="$4" version="$5"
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
echo "install: cmake and pkg-config consumers built and ran against $prefix"
