#!/usr/bin/env python3
"""Fails when a public class of the installed headers has no class comment.

Reads Doxygen's XML output (the folder given as the argument) and prints
"file:line: class NAME has no class comment" for every class, struct or
union defined in a header under include/inet/ whose documentation is empty.
Public means: defined there (forward declarations make no entry), named (an
anonymous union member is part of its class), not inside a namespace called
detail or impl, and not a private nested class or nested in one. Exits 1
when it printed anything.
"""

import os
import sys
import xml.etree.ElementTree as ET


def text(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def main(xml_dir):
    index = ET.parse(os.path.join(xml_dir, "index.xml")).getroot()
    compounds = {}
    for entry in index.findall("compound"):
        if entry.get("kind") not in ("class", "struct", "union"):
            continue
        root = ET.parse(os.path.join(xml_dir, entry.get("refid") + ".xml")).getroot()
        compounds[entry.get("refid")] = root.find("compounddef")

    hidden = set()  # private nested classes, by id, and what they hold
    for refid, cls in compounds.items():
        for inner in cls.findall("innerclass"):
            if inner.get("prot") == "private":
                hidden.add(inner.get("refid"))
    changed = True
    while changed:
        changed = False
        for refid in list(hidden):
            for inner in compounds[refid].findall("innerclass") if refid in compounds else []:
                if inner.get("refid") not in hidden:
                    hidden.add(inner.get("refid"))
                    changed = True

    missing = []
    for refid, cls in compounds.items():
        name = text(cls.find("compoundname"))
        location = cls.find("location")
        path = location.get("file", "") if location is not None else ""
        if not path.startswith("inet/"):  # relative to include/, see the Doxyfile
            continue
        if "@" in name or refid in hidden or cls.get("prot") == "private":
            continue
        if any(part in ("detail", "impl") for part in name.split("::")[:-1]):
            continue
        if text(cls.find("briefdescription")) or text(cls.find("detaileddescription")):
            continue
        line = location.get("line", "0")
        missing.append((path, int(line), cls.get("kind"), name))

    for path, line, kind, name in sorted(missing):
        print(f"include/{path}:{line}: {kind} {name} has no class comment")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
