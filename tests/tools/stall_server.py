#!/usr/bin/env python3
"""stall_server.py pop3|nntp|hbci PORTFILE: a server on 127.0.0.1 that answers
the login, then starts sending the message the client asks for (RETR,
ARTICLE) and stops halfway, never ending it: the client's idle time-out must
end the command. As HBCI it reads a 100-byte request and sends 1,000 bytes
of the answer, then nothing. As POP3 it also lists a mailbox whose message 2 was deleted in the
session (UIDL and LIST skip number 2) and whose message 3 is 5 GB. Serves
one client at a time; writes its port to PORTFILE."""
import socket
import sys

mode, portfile = sys.argv[1], sys.argv[2]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
with open(portfile + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
import os
os.rename(portfile + ".tmp", portfile)

part = b"Subject: stalled\r\n\r\n" + b"x" * 70 + b"\r\n"
while True:
    conn, _ = srv.accept()
    f = conn.makefile("rb")
    if mode == "hbci":
        f.read(100)
        conn.sendall(b"a" * 1000)
        # Until the client gives up.
        conn.recv(1)
        f.close()
        conn.close()
        continue
    conn.sendall(b"+OK ready\r\n" if mode == "pop3" else b"200 ready\r\n")
    for line in f:
        verb = line.split(b" ")[0].strip().upper()
        if mode == "pop3":
            if verb == b"UIDL":
                conn.sendall(b"+OK\r\n1 uid-one\r\n3 uid-three\r\n.\r\n")
            elif verb == b"LIST":
                conn.sendall(b"+OK\r\n1 120\r\n3 5000000000\r\n.\r\n")
            elif verb == b"RETR":
                conn.sendall(b"+OK message follows\r\n" + part * 20)
            elif verb == b"QUIT":
                conn.sendall(b"+OK bye\r\n")
                break
            else:
                conn.sendall(b"+OK\r\n")
        else:
            if verb == b"ARTICLE":
                conn.sendall(b"220 0 <a@b> article\r\n" + part * 20)
            elif verb == b"QUIT":
                conn.sendall(b"205 bye\r\n")
                break
            else:
                conn.sendall(b"200 ok\r\n")
    # The file object holds the socket too: both go, so the client sees
    # the close at once.
    f.close()
    conn.close()
