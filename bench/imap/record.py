# Records what a private dovecot answers to one FETCH: logs in, selects
# INBOX, sends the FETCH with the tag "c" and writes every byte the server
# sends after it, up to and including the tagged completion, to OUT.
# Usage: record.py PORT USER PASSWORD FETCH-ARGUMENTS OUT
import socket
import sys

port, user, password, args, out = sys.argv[1:6]
s = socket.create_connection(("127.0.0.1", int(port)))
buf = b""


def until(marker):
    global buf
    while marker not in buf:
        data = s.recv(1 << 20)
        if not data:
            sys.exit("connection closed")
        buf += data


until(b"\r\n")
for tag, line in ((b"a", b"LOGIN %s %s" % (user.encode(), password.encode())), (b"b", b"SELECT INBOX")):
    # A line end in front, so that a tagged line at the start is found too.
    buf = b"\r\n"
    s.sendall(tag + b" " + line + b"\r\n")
    until(b"\r\n" + tag + b" OK")
    rest = buf[buf.find(b"\r\n" + tag + b" OK") + 2:]
    while b"\r\n" not in rest:
        rest += s.recv(1 << 20)
buf = b""
s.sendall(b"c FETCH " + args.encode() + b"\r\n")
# The completion is the first line that starts with "c OK" after a line end;
# literal data holding such a line would end the recording early, so the
# messages the benchmark stores hold none.
while True:
    until(b"\r\nc OK")
    end = buf.find(b"\r\nc OK")
    nl = buf.find(b"\r\n", end + 2)
    if nl >= 0:
        buf = buf[: nl + 2]
        break
    data = s.recv(1 << 20)
    buf += data
open(out, "wb").write(buf)
s.sendall(b"d LOGOUT\r\n")
s.close()
