#!/usr/bin/env python3
"""Writes the message corpus of the message tests with Python's email package.

Usage: make_corpus.py OUTDIR
Each message is written as OUTDIR/NAME.eml with CR LF line ends. The output
is deterministic (fixed boundaries, dates, ids and pseudo-random bytes).
"""
import random
import sys
from email import policy
from email.header import Header
from email.headerregistry import Address
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formataddr

POLICY = policy.SMTP  # CR LF, folding at 78


def rnd_bytes(seed, n):
    r = random.Random(seed)
    return bytes(r.randrange(256) for _ in range(n))


def common(msg, n, subject):
    msg["From"] = "Alice Example <alice@example.test>"
    msg["To"] = "Bob <bob@example.test>"
    msg["Subject"] = subject
    msg["Date"] = "Tue, 01 Feb 2000 10:05:%02d +0200" % n
    msg["Message-ID"] = "<corpus-%d@example.test>" % n
    return msg


def plain():
    m = MIMEText("Hello Bob,\n\nthis is a plain message.\n-- \nAlice\n", "plain", "us-ascii")
    common(m, 1, "Plain text")
    m["Received"] = "from relay1.example.test by mx.example.test; Tue, 01 Feb 2000 10:05:01 +0200"
    m["Received"] = "from relay2.example.test\n\tby relay1.example.test; Tue, 01 Feb 2000 10:05:00 +0200"
    m["Return-Path"] = "<alice@example.test>"
    m["X-Mailer"] = "corpus generator"
    m["Comments"] = "a   comment\twith   blanks"
    return m


def eight_bit():
    m = EmailMessage(policy=POLICY)
    common(m, 2, "8-bit body")
    m.set_content("Grüße aus Köln — ça va? 日本語\nZweite Zeile.\n", charset="utf-8", cte="8bit")
    return m


def quoted_printable():
    m = EmailMessage(policy=POLICY)
    common(m, 3, "Quoted-printable body")
    text = ("A long line " + "x" * 120 + " = equals and trailing blank \n"
            "Ümlaute und Sonderzeichen: äöü ß € =\n" + "short\n")
    m.set_content(text, charset="utf-8", cte="quoted-printable")
    return m


def base64_attachment():
    m = MIMEMultipart("mixed", boundary="=_corpus_b64")
    common(m, 4, "Report attached")
    m.attach(MIMEText("See the attached report.\n", "plain", "us-ascii"))
    att = MIMEApplication(rnd_bytes(4, 3000), "pdf")
    att.add_header("Content-Disposition", "attachment", filename="report.pdf")
    m.attach(att)
    return m


def nested_alternative():
    m = MIMEMultipart("mixed", boundary="=_corpus_outer")
    common(m, 5, "Alternative inside mixed")
    alt = MIMEMultipart("alternative", boundary="=_corpus_inner")
    alt.attach(MIMEText("Plain version\n", "plain", "utf-8"))
    alt.attach(MIMEText("<p>HTML version with ü</p>\n", "html", "utf-8"))
    m.attach(alt)
    img = MIMEImage(rnd_bytes(5, 777), "png")
    img.add_header("Content-Disposition", "inline", filename="logo.png")
    img.add_header("Content-ID", "<logo@example.test>")
    m.attach(img)
    return m


def rfc822():
    inner = MIMEText("Inner body line one.\nInner body line two.\n", "plain", "us-ascii")
    inner["From"] = "Carol <carol@example.test>"
    inner["Subject"] = "The forwarded message"
    inner["Date"] = "Mon, 31 Jan 2000 09:00:00 +0000"
    m = MIMEMultipart("mixed", boundary="=_corpus_fwd")
    common(m, 6, "Fwd: The forwarded message")
    m.attach(MIMEText("Forwarding this.\n", "plain", "us-ascii"))
    part = MIMEMessage(inner)
    part.add_header("Content-Description", "forwarded message")
    m.attach(part)
    return m


def digest():
    m = MIMEMultipart("digest", boundary="=_corpus_digest")
    common(m, 7, "Digest of two")
    for i in (1, 2):
        inner = MIMEText("Digest entry %d.\n" % i, "plain", "us-ascii")
        inner["Subject"] = "Entry %d" % i
        inner["From"] = "list%d@example.test" % i
        m.attach(MIMEMessage(inner))
    return m


def long_headers():
    m = MIMEText("Body.\n", "plain", "us-ascii")
    words = " ".join("word%d" % i for i in range(60))
    common(m, 8, "A very long subject line that is folded by the generator " + words)
    del m["To"]
    m["To"] = ", ".join(formataddr(("Person %d" % i, "p%d@example.test" % i)) for i in range(25))
    m["References"] = " ".join("<ref-%d-abcdefgh@example.test>" % i for i in range(30))
    m["Keywords"] = "alpha, beta, gamma"
    return m


def encoded_words():
    m = MIMEText("Encoded header words.\n", "plain", "us-ascii")
    m["From"] = formataddr(("Jürgen Müller", "juergen@example.test"), charset="utf-8")
    m["To"] = "bob@example.test"
    m["Subject"] = Header("Grüße: café, naïve — 日本語の件名です", "utf-8")
    m["Comments"] = Header("Ça coûte très cher", "iso-8859-1")
    m["Date"] = "Tue, 01 Feb 2000 10:05:09 +0200"
    m["Message-ID"] = "<corpus-9@example.test>"
    return m


MESSAGES = {
    "plain": plain,
    "eight_bit": eight_bit,
    "quoted_printable": quoted_printable,
    "base64_attachment": base64_attachment,
    "nested_alternative": nested_alternative,
    "rfc822": rfc822,
    "digest": digest,
    "long_headers": long_headers,
    "encoded_words": encoded_words,
}


def as_bytes(msg):
    # Messages of the older API carry Header objects: compat32 with CR LF.
    if isinstance(msg, EmailMessage):
        return msg.as_bytes(policy=POLICY)
    return msg.as_bytes(policy=policy.compat32.clone(linesep="\r\n"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUTDIR")
    out = sys.argv[1]
    for name, make in MESSAGES.items():
        data = as_bytes(make())
        if name == "digest":
            # Parts of a digest without their own Content-Type default to
            # message/rfc822: drop the generated ones (and their MIME-Version).
            data = data.replace(b"Content-Type: message/rfc822\r\nMIME-Version: 1.0\r\n", b"")
        with open("%s/%s.eml" % (out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
