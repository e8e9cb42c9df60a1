#!/bin/sh
# `inet message parse` prints decoded values with their control characters
# escaped: an encoded line break in a header or file name starts no line.
# Usage: tool_parse.sh INET_TOOL
set -eu
tool="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf '%s\r\n' \
    'From: a@example.org' \
    'Subject: =?UTF-8?Q?hello=0AFrom:_forged@example.org=0D=0AX:=09tab?=' \
    'MIME-Version: 1.0' \
    'Content-Type: multipart/mixed; boundary=b' \
    '' \
    '--b' \
    'Content-Type: text/plain' \
    'Content-Disposition: attachment; filename="=?UTF-8?Q?a=0Aforged.txt?="' \
    '' \
    'x' \
    '--b--' >"$dir/m.eml"
"$tool" message parse "$dir/m.eml" >"$dir/out"
fail() { echo "tool_parse: $*" >&2; cat "$dir/out" >&2; exit 1; }
grep -qx 'Subject: hello\\nFrom: forged@example.org\\r\\nX:\\ttab' "$dir/out" ||
    fail "subject not escaped"
grep -q '^From: forged' "$dir/out" && fail "forged line"
grep -q '^forged' "$dir/out" && fail "forged line from the file name"
grep -q 'a\\nforged.txt' "$dir/out" || fail "file name not escaped"
exit 0
