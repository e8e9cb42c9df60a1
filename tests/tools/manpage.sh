#!/usr/bin/env bash
# manpage.sh INET MANPAGE TOOLS_DIR: the man page against the tool it
# describes. It must render without a warning, give every command a section,
# describe in that section every action and, there or among the common
# options, every option the command's --help lists, and list every exit code of tools/command.hxx,
# every environment variable the tool reads and the netrc file.
set -uo pipefail
inet="$1" page="$2" tools="$3"
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns: $warnings"

# One paragraph a line (a line length nothing reaches), no hyphenation.
text="$(groff -man -Tascii -P-c -P-b -P-u -rLL=2000n -rHY=0 "$page" 2>/dev/null)"
[ -n "$text" ] || fail "the page renders empty"

# section NAME: the rendered text of section NAME (a .SH heading, at the
# left margin) or subsection NAME (a .SS heading, indented by 3).
section() {
    awk -v want="$1" '
        /^[^ ]/ || /^   [^ ]/ { sub(/^ +/, ""); on = ($0 == want); next }
        on' <<<"$text"
}
# has TEXT WORD: WORD appears in TEXT, not as a piece of a longer word or option.
has() {
    grep -qE -- "(^|[^A-Za-z0-9-])$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$2")([^A-Za-z0-9-]|$)" <<<"$1"
}
# tagged TEXT WORD: WORD opens an indented paragraph (a .TP tag) in TEXT,
# alone or after other names ("-h, --help").
tagged() {
    grep -qE -- "^       ([^ ]+, )*$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$2")( |,|$)" <<<"$1"
}

common="$(section "COMMON OPTIONS")"
commands="$("$inet" --help | awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')"
[ -n "$commands" ] || fail "inet --help lists no commands"
for c in $commands; do
    body="$(section "inet $c")"
    if [ -z "$body" ]; then
        fail "no section 'inet $c'"
        continue
    fi
    help="$("$inet" "$c" --help 2>&1)"
    # Actions: the lower-case words after "inet CMD" in the usage lines, up
    # to the first option, bracket or URL ("list|uidl|retr N|dele N"); for
    # a usage with COMMAND, the words that open the help's two-space
    # indented list.
    actions="$(grep -oE "inet $c .*" <<<"$help" | sed "s/^inet $c //" |
        awk '{for (i = 1; i <= NF && $i !~ /^[-[(]|\//; i++) print $i}' | tr '|' '\n' |
        grep -xE '[a-z]+')"
    if grep -qE "inet $c COMMAND" <<<"$help"; then
        actions+=$'\n'"$(grep -oE '^  [a-z]+( [A-Z[]| {2,})' <<<"$help" | awk '{print $1}')"
    fi
    for a in $(sort -u <<<"$actions"); do
        tagged "$body" "$a" || has "$body" "inet $c $a" ||
            fail "inet $c: action '$a' is not described in its section"
    done
    for o in $(grep -oE -- '(^|[^A-Za-z0-9%-])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
        sed -E 's/^[^-]//' | sort -u); do
        tagged "$body" "$o" || tagged "$common" "$o" ||
            fail "inet $c: option '$o' is described neither in its section nor under COMMON OPTIONS"
    done
done

status="$(section "EXIT STATUS")"
codes="$(sed -nE 's/^ *kExit[A-Za-z]+ = ([0-9]+).*/\1/p' "$tools/command.hxx")"
[ -n "$codes" ] || fail "no exit codes found in $tools/command.hxx"
for n in $codes; do
    tagged "$status" "$n" || fail "exit code $n is not listed under EXIT STATUS"
done

environment="$(section ENVIRONMENT)"
for v in $(grep -ohE 'getenv\("[A-Z_]+"\)' "$tools"/*.cxx | sed -E 's/getenv\("(.*)"\)/\1/' | sort -u); do
    tagged "$environment" "$v" || fail "environment variable $v is not under ENVIRONMENT"
done
tagged "$(section FILES)" "~/.netrc" || fail "~/.netrc is not under FILES"

if [ "$failures" -eq 0 ]; then
    echo "man page: every command, action, option, exit code and variable described"
fi
exit $((failures > 0))
