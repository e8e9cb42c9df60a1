#!/usr/bin/env python3
"""Test-only reference: Python's email package as an independent reader and
writer of messages for the message tests.

  email_ref.py dump FILE   prints what Python sees in FILE:
    A FIELD: NAME <ADDR>           one line per address of From, To, CC
    P PATH TYPE NAME SIZE HASH     one line per part, depth first (as the
                                   GMime reference prints them; containers
                                   print "- - -")
    L LONGEST                      the longest line of FILE in octets
  email_ref.py make FILE   writes a message with a non-ASCII display name and
                           a non-ASCII attachment file name (RFC 2231).
"""
import email
import email.policy
import sys
from email.message import EmailMessage


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def dump_part(part, path, out):
    ctype = part.get_content_type()
    if part.is_multipart():
        out.append("P %s %s - - -" % (path, ctype))
        for i, sub in enumerate(part.iter_parts() if ctype.startswith("multipart/")
                                else part.get_payload(), 1):
            dump_part(sub, "%s.%d" % (path, i), out)
        return
    data = part.get_payload(decode=True) or b""
    name = part.get_filename() or "-"
    out.append("P %s %s %s %d %s" % (path, ctype, name, len(data), fnv(data)))


def dump(path):
    with open(path, "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out = []
    for field in ("From", "To", "CC"):
        header = msg[field]
        if header is None:
            continue
        for addr in header.addresses:
            out.append("A %s: %s <%s>" % (field, addr.display_name, addr.addr_spec))
    dump_part(msg, "1", out)
    out.append("L %d" % max(len(line) for line in raw.split(b"\r\n")))
    sys.stdout.write("\n".join(out) + "\n")


def make(path):
    msg = EmailMessage()
    msg["From"] = "Jörg Müller <joerg@example.org>"
    msg["To"] = "Zoë Ångström <zoe@example.net>, plain@example.com"
    msg["Subject"] = "Grüße"
    msg.set_content("Hallo\n")
    msg.add_attachment(b"%PDF-1.4\n", maintype="application", subtype="pdf",
                       filename="Résumé für Zoë.pdf")
    with open(path, "wb") as f:
        f.write(msg.as_bytes(policy=email.policy.SMTP))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("dump", "make"):
        sys.stderr.write("usage: email_ref.py dump|make FILE\n")
        sys.exit(2)
    (dump if sys.argv[1] == "dump" else make)(sys.argv[2])
