# Python's imaplib parsing recorded server bytes: the server side is a
# stand-in that answers each command imaplib sends (with imaplib's own tag)
# from the recording, so imaplib reads the very bytes the library reads.
# Prints the seconds of the FETCH call and the number of FETCH responses.
# Usage: imaplib_parse.py RECORDING FETCH-ARGUMENTS
import imaplib
import io
import re
import sys
import time

recording = open(sys.argv[1], "rb").read()
args = sys.argv[2]


class Recorded(imaplib.IMAP4):
    def open(self, host="", port=0, timeout=None):
        self.file = io.BytesIO(b"* OK ready\r\n")
        self.sock = None

    def send(self, data):
        tag, _, rest = data.partition(b" ")
        if rest.startswith(b"CAPABILITY"):
            answer = b"* CAPABILITY IMAP4rev1\r\n" + tag + b" OK done\r\n"
        else:
            answer = recording.replace(b"\r\nc OK", b"\r\n" + tag + b" OK")
        self.file = io.BytesIO(answer)

    def read(self, size):
        return self.file.read(size)

    def readline(self):
        return self.file.readline()

    def shutdown(self):
        pass


m = Recorded()
m.state = "SELECTED"
t0 = time.monotonic()
typ, data = m.fetch("1:*", args)
t = time.monotonic() - t0
# A response starts with its message number; the pieces behind a literal
# do not.
fetched = sum(1 for d in data if d is not None and re.match(rb"\d+ \(", d[0] if isinstance(d, tuple) else d))
print("%.6f %d" % (t, fetched))
