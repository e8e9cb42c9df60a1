// Access to the real servers started by tests/peers/ for interop tests.
#pragma once

#include <map>
#include <string>

namespace inet::test
{

// A running peer as recorded by `tests/peers/peer start NAME`: the key=value
// lines of $INET_PEERS_DIR/NAME.env (PORT, HOST, PID and server specifics).
class Peer
{
public:
    explicit Peer(const std::string& name);
    bool available() const { return m_bAvailable; }
    std::string get(const std::string& key) const;
    std::string host() const { return get("HOST"); }
    unsigned short port() const;
    const std::string& name() const { return m_aName; }

private:
    std::string m_aName;
    bool m_bAvailable = false;
    std::map<std::string, std::string> m_aValues;
};

// True when running in CI, where interop tests must never skip.
bool inCI();

} // namespace inet::test

// Opens peer NAME into variable VAR; fails in CI and skips elsewhere when the
// peer is not running.
#define INET_REQUIRE_PEER(VAR, NAME)                                                               \
    ::inet::test::Peer VAR(NAME);                                                                  \
    if (!VAR.available())                                                                          \
    {                                                                                              \
        if (::inet::test::inCI())                                                                  \
            FAIL() << "peer " << NAME << " is not running";                                        \
        GTEST_SKIP() << "peer " << NAME << " is not running";                                      \
    }
