# slapd with an mdb database of a small test tree under dc=example,dc=test,
# LDAP version 2 binds allowed. conn_max_pending stays at its default (100)
# so that a client's pipelining window is put to the test. The manager's
# password is in PEER_ENV as ADMIN_PW (a test secret of this folder only).
# SLAPD_ENTRIES=N adds N more people under ou=many (for benchmarks).
peer_start() {
    local state="$1" pw="secret-$RANDOM$RANDOM"
    mkdir -p "$state/db" "$state/run"
    cat >"$state/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $state/run/slapd.pid
argsfile $state/run/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
allow bind_v2
sizelimit 10000
loglevel 0
database mdb
suffix "dc=example,dc=test"
rootdn "cn=admin,dc=example,dc=test"
rootpw $pw
directory $state/db
maxsize 104857600
index objectClass,uid eq
access to * by * write
CONF
    {
        printf 'dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n\n'
        printf 'dn: ou=people,dc=example,dc=test\nobjectClass: organizationalUnit\nou: people\n\n'
        local i
        if [ "${SLAPD_ENTRIES:-0}" -gt 0 ]; then
            printf 'dn: ou=many,dc=example,dc=test\nobjectClass: organizationalUnit\nou: many\n\n'
            for i in $(seq 1 "$SLAPD_ENTRIES"); do
                printf 'dn: uid=p%d,ou=many,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: p%d\ncn: Person %d\nsn: Many\nmail: p%d@example.test\ndescription: an entry of about four hundred bytes, to make a search result of a realistic size for the benchmark\n\n' \
                    "$i" "$i" "$i" "$i"
            done
        fi
        for i in $(seq 1 20); do
            printf 'dn: uid=user%d,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: user%d\ncn: User %d\nsn: Number%d\nmail: user%d@example.test\n\n' \
                "$i" "$i" "$i" "$i" "$i"
        done
    } >"$state/tree.ldif"
    slapadd -f "$state/slapd.conf" -l "$state/tree.ldif" >"$state/slapadd.log" 2>&1
    PEER_HOST=127.0.0.1
    PEER_PORT="$(free_port)"
    setsid slapd -d 0 -f "$state/slapd.conf" -h "ldap://$PEER_HOST:$PEER_PORT/" \
        </dev/null >"$state/slapd.log" 2>&1 &
    PEER_PID=$!
    PEER_ENV=("BASE=dc=example,dc=test" "ADMIN_DN=cn=admin,dc=example,dc=test" "ADMIN_PW=$pw")
    wait_tcp "$PEER_HOST" "$PEER_PORT"
}
