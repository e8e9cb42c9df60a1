/*
 * Loads a peer's key=value record from the folder named by INET_PEERS_DIR once, at construction,
 * and answers later lookups from that in-memory map.
 */
#include "support/peers.hxx"

#include <cstdlib>
#include <fstream>

namespace inet::test
{

Peer::Peer(const std::string& name) : m_aName(name)
{
    const char* dir = std::getenv("INET_PEERS_DIR");
    if (!dir)
        return;
    std::ifstream in(std::string(dir) + "/" + name + ".env");
    std::string line;
    while (std::getline(in, line))
    {
        // Only the first '=' splits the line, so "A=b=c" gives key A and value "b=c"; a line
        // without one is skipped.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            m_aValues[line.substr(0, eq)] = line.substr(eq + 1);
    }
    m_bAvailable = m_aValues.count("PORT") != 0;
}

std::string Peer::get(const std::string& key) const
{
    auto it = m_aValues.find(key);
    return it == m_aValues.end() ? std::string() : it->second;
}

unsigned short Peer::port() const
{
    return static_cast<unsigned short>(std::atoi(get("PORT").c_str()));
}

bool inCI()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

} // namespace inet::test
