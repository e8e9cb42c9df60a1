// Builds DNS messages byte by byte for the codec and responder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inet::test
{

// Appends big-endian fields to one growing byte vector, so the order of the calls is the order on
// the wire. Each writer returns the object itself, which lets a whole message be written as one
// chain, and the wider writers are built from u8. Nothing is cross-checked: the counts given to
// header() and the length given to rr() have to match what the caller appends afterwards.
class DnsWire
{
public:
    std::vector<uint8_t> m_aBytes;

    DnsWire& u8(uint8_t v)
    {
        m_aBytes.push_back(v);
        return *this;
    }
    DnsWire& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    DnsWire& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    DnsWire& raw(const std::string& r)
    {
        m_aBytes.insert(m_aBytes.end(), r.begin(), r.end());
        return *this;
    }
    // A name as labels ending in the root, e.g. "a.bc".
    DnsWire& name(const std::string& rName)
    {
        // "a.bc" becomes 1 'a' 2 'b' 'c' 0. An empty name writes only the root byte, and "a."
        // gives the same bytes as "a" because the loop ends after the dot.
        size_t nStart = 0;
        while (nStart < rName.size())
        {
            size_t nDot = rName.find('.', nStart);
            if (nDot == std::string::npos)
                nDot = rName.size();
            u8(uint8_t(nDot - nStart)).raw(rName.substr(nStart, nDot - nStart));
            nStart = nDot + 1;
        }
        return u8(0);
    }
    // The two top bits mark a compression pointer, so the offset must fit in the 14 bits below
    // them: offset 12 is written as C0 0C.
    DnsWire& pointer(uint16_t nOffset) { return u16(uint16_t(0xC000 | nOffset)); }
    DnsWire& header(uint16_t nId, uint16_t nFlags, uint16_t nQd, uint16_t nAn, uint16_t nNs = 0,
                    uint16_t nAr = 0)
    {
        return u16(nId).u16(nFlags).u16(nQd).u16(nAn).u16(nNs).u16(nAr);
    }
    DnsWire& question(const std::string& rName, uint16_t nType)
    {
        return name(rName).u16(nType).u16(1);
    }
    // Record header after an owner name already written.
    DnsWire& rr(uint16_t nType, uint32_t nTtl, uint16_t nRdLen, uint16_t nClass = 1)
    {
        // Writes no record data; the caller must append exactly nRdLen bytes next.
        return u16(nType).u16(nClass).u32(nTtl).u16(nRdLen);
    }
    DnsWire& a(const std::string& rOwner, uint32_t nAddr, uint32_t nTtl = 300)
    {
        // nAddr is in host order: 0x7F000001 goes out as 127.0.0.1.
        return name(rOwner).rr(1, nTtl, 4).u32(nAddr);
    }
    DnsWire& alias(const std::string& rOwner, uint16_t nType, const std::string& rTarget,
                   uint32_t nTtl = 300)
    {
        // The length field precedes the data, so the target is encoded in a scratch object first
        // to learn its size; "a.bc" gives 6.
        DnsWire t;
        t.name(rTarget);
        name(rOwner).rr(nType, nTtl, uint16_t(t.m_aBytes.size()));
        m_aBytes.insert(m_aBytes.end(), t.m_aBytes.begin(), t.m_aBytes.end());
        return *this;
    }
    size_t size() const { return m_aBytes.size(); }
    const uint8_t* data() const { return m_aBytes.data(); }
};

} // namespace inet::test
