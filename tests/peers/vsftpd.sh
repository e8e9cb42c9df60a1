# An FTP server: vsftpd in the foreground on 127.0.0.1.
# - anonymous read-only access to FTPROOT (hello.txt is there);
# - a local account FTP_USER (password FTP_PASSWORD, random, made with it)
#   chrooted to FTPHOME, where it may write;
# - active (PORT) and passive data connections on loopback.
# The account is made here when run as root, idempotently: a shell listed
# in /etc/shells (the PAM service checks it) and a name not in /etc/ftpusers.
FTP_TEST_USER=inetftp
FTP_PASSWORD_FILE=/root/.inet-test-ftp-password
peer_start() {
    local state="$1" anon_user=ftp password
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    id ftp >/dev/null 2>&1 || anon_user=nobody
    if [ "$(id -u)" = 0 ]; then
        # Home "/": vsftpd enters the home before local_root.
        id "$FTP_TEST_USER" >/dev/null 2>&1 ||
            useradd -M -d / -s /bin/bash "$FTP_TEST_USER"
        [ "$(getent passwd "$FTP_TEST_USER" | cut -d: -f6)" = / ] || usermod -d / "$FTP_TEST_USER"
        grep -qx /bin/bash /etc/shells || echo /bin/bash >>/etc/shells
        if [ -f /etc/ftpusers ] && grep -qx "$FTP_TEST_USER" /etc/ftpusers; then
            sed -i "/^$FTP_TEST_USER\$/d" /etc/ftpusers
        fi
        # A random password made once with the account, kept root-only, so
        # that servers started side by side agree on it.
        if [ ! -s "$FTP_PASSWORD_FILE" ]; then
            (umask 077 && head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$FTP_PASSWORD_FILE")
            echo "$FTP_TEST_USER:$(cat "$FTP_PASSWORD_FILE")" | chpasswd
        fi
        password="$(cat "$FTP_PASSWORD_FILE")"
    fi
    mkdir -p "$state/ftp" "$state/empty" "$state/home"
    chmod 755 "$state/ftp"
    chmod 555 "$state/empty"
    if id "$FTP_TEST_USER" >/dev/null 2>&1; then
        chown "$FTP_TEST_USER" "$state/home"
    fi
    chmod 755 "$state/home"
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
anon_upload_enable=NO
anon_mkdir_write_enable=NO
local_enable=YES
local_root=$state/home
chroot_local_user=YES
allow_writeable_chroot=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
pasv_enable=YES
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$state/empty
max_per_ip=0
max_clients=0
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
    PEER_ENV=("FTPROOT=$state/ftp" "FTPHOME=$state/home" "FTP_USER=$FTP_TEST_USER"
        "FTP_PASSWORD=${password:-}")
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
