# An FTP server: vsftpd in the foreground on 127.0.0.1 with anonymous
# read-only access to FTPROOT (passive data connections on loopback).
# Extras: FTPROOT (the anonymous root; files put there are served).
peer_start() {
    local state="$1" anon_user=ftp
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    id ftp >/dev/null 2>&1 || anon_user=nobody
    mkdir -p "$state/ftp" "$state/empty"
    chmod 755 "$state/ftp"
    chmod 555 "$state/empty"
    cat >"$state/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PEER_PORT
background=NO
seccomp_sandbox=NO
anonymous_enable=YES
anon_root=$state/ftp
ftp_username=$anon_user
no_anon_password=YES
local_enable=NO
write_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$state/empty
xferlog_enable=YES
vsftpd_log_file=$state/vsftpd.log
dual_log_enable=YES
CONF
    printf 'Hello over FTP.\n' >"$state/ftp/hello.txt"
    chmod 644 "$state/ftp/hello.txt"
    # The anonymous root must not be writable by the anonymous user.
    chmod 555 "$state/ftp"
    setsid vsftpd "$state/vsftpd.conf" </dev/null >"$state/vsftpd.out" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("FTPROOT=$state/ftp")
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
