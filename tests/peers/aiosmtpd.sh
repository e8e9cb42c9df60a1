# An aiosmtpd server that stores every accepted message byte for byte:
# $MSGDIR/N.data holds the DATA bytes as received (dot-stuffing removed, line
# ends kept), N.env the envelope ("MAIL x", "RCPT y" lines). Recipients
# outside the domain inet.test get 550.
peer_start() {
    local state="$1"
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    mkdir -p "$state/msgs"
    cat >"$state/capture.py" <<'EOF'
import os, signal, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

out = sys.argv[3]
count = 0

class Capture:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if not address.lower().endswith('@inet.test'):
            return '550 not a local recipient'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        base = os.path.join(out, str(count))
        with open(base + '.env', 'w') as f:
            f.write('MAIL %s\n' % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write('RCPT %s\n' % r)
        with open(base + '.tmp', 'wb') as f:
            f.write(envelope.original_content)
        os.rename(base + '.tmp', base + '.data')
        return '250 stored as %d' % count

class Capturing(Controller):
    def factory(self):
        return SMTP(self.handler, data_size_limit=200 * 1024 * 1024)

c = Capturing(Capture(), hostname=sys.argv[1], port=int(sys.argv[2]))
c.start()
signal.signal(signal.SIGTERM, lambda *a: (c.stop(), os._exit(0)))
while True:
    signal.pause()
EOF
    setsid /usr/bin/python3 "$state/capture.py" "$PEER_HOST" "$PEER_PORT" "$state/msgs" \
        </dev/null >"$state/aiosmtpd.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("MSGDIR=$state/msgs")
    wait_tcp "$PEER_HOST" "$PEER_PORT" 30
}
