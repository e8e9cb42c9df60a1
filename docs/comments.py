#!/usr/bin/env python3
"""Turns the headers' plain comments into doc comments for Doxygen.

The headers are commented in plain C++ (and, in the C headers, C) comments,
written as prose rather than in Doxygen's markup. `comments.py FILE` writes
one header so rewritten to standard output; `comments.py SOURCE TARGET`
rewrites every .hxx under SOURCE into the same place under TARGET (what
./run docs feeds Doxygen). Every line stays where it was, so warnings point
at the real line:

- A run of whole-line `//` comments (or one `/* ... */` block) directly above
  a declaration, with no blank line between, becomes a `///` (`/** */`)
  comment, i.e. that declaration's documentation. Comments followed by a
  blank line, a preprocessor line other than #define, a closing brace or an
  access specifier stay plain, and so does everything inside function bodies.
- A comment after a declaration on the same line (`int m_n; // bytes`)
  becomes a `///<` (`/**< */`) comment of that declaration.
- The comment at the head of a file documents the file. When its first words
  name, before a colon, the one class the file is about
  ("inet::INetCorePOP3Connection: ..."), which is the project's way of giving
  a class its contract, and that class has no comment of its own, it
  documents that class instead.
- Inside a converted comment, the characters Doxygen would read as markup
  (commands, HTML tags, entities) are escaped so the prose comes out as
  written, and a run of lines indented further than the block (code tables,
  lists of codes) is kept as preformatted text.
"""

import os
import re
import sys

IDENT = r"[A-Za-z_]\w*"
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")


def scan(text):
    """Splits the file into per-line code (comments and string contents
    blanked) and the comments found on each line.

    Returns (lines, code, comments): code[i] is line i with every comment replaced
    by spaces and string/char literal contents dropped; comments[i] is a list
    of (kind, start, end) with kind "line" or "block" and columns of the
    comment's text on line i ("block" pieces of a multi-line /* */ too).
    """
    lines = text.split("\n")
    code = []
    comments = []
    in_block = False
    for line in lines:
        out = []
        found = []
        i = 0
        n = len(line)
        start = 0
        while i < n:
            if in_block:
                end = line.find("*/", i)
                if end < 0:
                    found.append(("block", start, n))
                    out.append(" " * (n - i))
                    i = n
                    break
                found.append(("block", start, end + 2))
                out.append(" " * (end + 2 - i))
                i = end + 2
                in_block = False
                continue
            c = line[i]
            if line.startswith("//", i):
                found.append(("line", i, n))
                out.append(" " * (n - i))
                i = n
                break
            if line.startswith("/*", i):
                in_block = True
                start = i
                out.append("  ")
                i += 2
                continue
            if c in "\"'":
                j = i + 1
                while j < n and line[j] != c:
                    j += 2 if line[j] == "\\" else 1
                out.append(c + c)
                i = j + 1
                continue
            out.append(c)
            i += 1
        code.append("".join(out))
        comments.append(found)
    return lines, code, comments


def scopes(code):
    """The kind of scope each line starts in: "ns" (file, namespace or
    extern "C"), "type" (class, struct, union or enum body) or "body"
    (function bodies, initialisers). Also returns the class definitions at
    namespace level as (first line of the declaration, name, qualified
    name)."""
    stack = []
    pending = ""
    since = 0  # the line where the pending declaration began
    at = []
    classes = []
    in_macro = False
    for lineno, line in enumerate(code):
        at.append(stack[-1][0] if stack else "ns")
        # Preprocessor lines (and macro bodies) are not declarations.
        directive = in_macro or line.lstrip().startswith("#")
        in_macro = directive and line.rstrip().endswith("\\")
        if directive:
            continue
        for ch in line:
            if ch == "{":
                kind, name = classify(pending)
                if kind == "type" and name and all(k == "ns" for k, _ in stack):
                    qual = "::".join([n for _, n in stack if n] + [name])
                    classes.append((since, name, qual))
                stack.append((kind, name if kind == "ns" else None))
                pending = ""
            elif ch == "}":
                if stack:
                    stack.pop()
                pending = ""
            elif ch == ";":
                pending = ""
            else:
                if not pending.strip() and not ch.isspace():
                    since = lineno
                pending += ch
        pending += " "
    return at, classes


def classify(pending):
    text = " ".join(pending.split())
    m = re.search(r"\bnamespace\s*(" + IDENT + r"(?:::" + IDENT + r")*)?\s*$", text)
    if m:
        return "ns", m.group(1)
    if re.search(r'\bextern\s*""\s*$', text):
        return "ns", None
    text = re.sub(r"\btemplate\s*<[^{}]*?>\s*", "", text)
    m = re.search(r"\b(class|struct|union|enum)\b", text)
    if m and "(" not in text[: m.start()] and "=" not in text:
        rest = text[m.end() :]
        rest = re.sub(r"^\s*(class|struct)\b", "", rest)  # enum class
        rest = re.sub(r"__attribute__\s*\(\(.*?\)\)", "", rest)
        words = re.findall(IDENT, rest.split(":")[0] if "::" not in rest else rest)
        words = [w for w in words if w not in ("INET_API", "final", "alignas")]
        name = words[0] if words and m.group(1) != "enum" else None
        if name and "<" in rest.split(name, 1)[1][:2]:
            name = None  # a specialisation
        return "type", name
    return "body", None


def escape(text):
    """Plain prose as Doxygen shows it literally. Doxygen takes text in
    double quotes (within one line) as it is, escapes included, so quoted
    parts are left alone."""
    parts = re.split(r'("[^"]*")', text)
    return "".join(p if p.startswith('"') and len(p) > 1 else escape_plain(p) for p in parts)


def escape_plain(text):
    text = re.sub(r"([\\@<>&$#%])", r"\\\1", text)
    # The brief ends at the first full stop and blank, but not at these.
    text = re.sub(r"\b(e\.g|i\.e|etc|vs)\. ", r"\1.\\ ", text)
    # "::name" not after a name would be an explicit link request.
    return re.sub(r"(?<![\w\\])::", r"\\::", text)


def convert_block(lines, first, last, kind):
    """Rewrites the comment on lines first..last (a run of // lines, or one
    /* */ block) as a doc comment with its prose escaped."""
    parts = []  # per line: the comment's lead, its text, what closes it
    for i in range(first, last + 1):
        line = lines[i]
        if kind == "line":
            col = line.index("//")
            parts.append((line[:col] + "///", line[col + 2 :], ""))
            continue
        if i == first:
            col = line.index("/*")
            lead, body = line[:col] + "/**", line[col + 2 :]
            if body.startswith("*"):
                body = body[1:]
        else:
            m = re.match(r"\s*\*(?!/)", line)
            lead, body = (m.group(0), line[m.end() :]) if m else ("", line)
        tail = ""
        if i == last:
            end = body.rindex("*/")
            body, tail = body[:end], body[end:]
        parts.append((lead, body, tail))
    bodies = [body for _, body, _ in parts]
    indents = [len(t) - len(t.lstrip()) for t in bodies if t.strip()]
    base = min(indents) if indents else 1
    pre = [bool(t.strip()) and len(t) - len(t.lstrip()) >= base + 2 for t in bodies]
    for k, (lead, body, tail) in enumerate(parts):
        t = escape(body)
        if pre[k] and (k == 0 or not pre[k - 1]):
            # "///<" would make a trailing comment; the blank that goes
            # for "<pre>" keeps the first line aligned with the rest.
            t = " <pre>" + (t[1:] if t.startswith(" ") else t)
        if pre[k] and (k + 1 == len(parts) or not pre[k + 1]):
            t = t + "</pre>"
        lines[first + k] = lead + t + tail


def convert(text):
    """The whole header text, its comments rewritten."""
    lines, code, comments = scan(text)
    at, classes = scopes(code)
    n = len(lines)

    def whole(i):
        return bool(comments[i]) and not code[i].strip()

    def documents(k):
        """True when line k can carry a declaration's documentation."""
        if k >= n or not code[k].strip():
            return False
        s = code[k].strip()
        if re.match(r"#\s*define\b", s):
            return True
        return not (s.startswith("#") or s.startswith("}") or ACCESS.match(s))

    # Whole-line comment blocks: [first, last] line ranges.
    blocks = []
    i = 0
    while i < n:
        if whole(i):
            kind = comments[i][0][0]
            j = i
            if kind == "line":
                while j + 1 < n and whole(j + 1) and comments[j + 1][0][0] == "line":
                    j += 1
            else:
                while not lines[j].rstrip().endswith("*/"):
                    j += 1
            blocks.append((i, j, kind))
            i = j + 1
        else:
            i += 1

    documented = set()
    head = blocks[0] if blocks and blocks[0][0] == 0 else None
    for first, last, kind in blocks:
        if (first, last, kind) == head:
            continue
        if at[first] in ("ns", "type") and documents(last + 1):
            documented.add(last + 1)
            convert_block(lines, first, last, kind)

    if head:
        first, last, kind = head
        m = re.match(r"\s*(?://|/\*)\s*(?:inet::)?(" + IDENT + r")(?:<[^>]*>)?:", lines[first])
        target = None
        if m:
            for line, name, qual in classes:
                if name == m.group(1) and line not in documented:
                    target = qual
        # A structural command at the end of the block: it reads the rest
        # of its line as arguments, so it cannot stand before the text.
        command = "\\class " + target if target else "\\file"
        convert_block(lines, first, last, kind)
        if kind == "line":
            lines[last] += " " + command
        else:
            end = lines[last].rindex("*/")
            lines[last] = lines[last][:end] + " " + command + " */"

    # Comments after a declaration on the same line.
    for i in range(n):
        if not comments[i] or whole(i) or at[i] not in ("ns", "type"):
            continue
        kind, col, end = comments[i][-1]
        before = code[i][:col].rstrip()
        if not before.endswith((";", ",")):
            continue
        if kind == "line":
            lines[i] = lines[i][:col] + "///<" + escape(lines[i][col + 2 :])
        elif not lines[i].startswith("/**", col):
            inner = lines[i][col + 2 : end - 2]
            lines[i] = lines[i][:col] + "/**<" + escape(inner) + "*/" + lines[i][end:]

    return "\n".join(lines)


def main(args):
    if len(args) == 1:
        with open(args[0], encoding="utf-8") as f:
            sys.stdout.write(convert(f.read()))
        return
    # One process for the whole tree: Doxygen would start the filter once per
    # header and again per #include, which costs far more than the filtering.
    source, target = args
    for folder, _, names in os.walk(source):
        for name in names:
            if not name.endswith(".hxx"):
                continue
            path = os.path.join(folder, name)
            out = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(out), exist_ok=True)
            with open(path, encoding="utf-8") as f:
                text = convert(f.read())
            with open(out, "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
