// The bounds-checked reader.
#include "cursor.hxx"

#include <inet/platform/charclass.hxx>

namespace inet
{

bool Cursor::u8(uint8_t& r)
{
    // m_nPos never exceeds m_nLen, so the difference cannot wrap. On failure r keeps its old
    // value.
    if (m_bFailed || m_nLen - m_nPos < 1)
        return fail();
    r = m_pData[m_nPos++];
    return true;
}

bool Cursor::u16(uint16_t& r)
{
    if (m_bFailed || m_nLen - m_nPos < 2)
        return fail();
    r = uint16_t((m_pData[m_nPos] << 8) | m_pData[m_nPos + 1]);
    m_nPos += 2;
    return true;
}

bool Cursor::u32(uint32_t& r)
{
    if (m_bFailed || m_nLen - m_nPos < 4)
        return fail();
    // Widened first, since a byte of 0x80 or more shifted by 24 would overflow int.
    r = (uint32_t(m_pData[m_nPos]) << 24) | (uint32_t(m_pData[m_nPos + 1]) << 16) |
        (uint32_t(m_pData[m_nPos + 2]) << 8) | uint32_t(m_pData[m_nPos + 3]);
    m_nPos += 4;
    return true;
}

bool Cursor::skip(size_t n)
{
    if (m_bFailed || m_nLen - m_nPos < n)
        return fail();
    m_nPos += n;
    return true;
}

bool Cursor::seek(size_t nPos)
{
    // The end itself is a valid target, but seeking does not revive a failed cursor.
    if (m_bFailed || nPos > m_nLen)
        return fail();
    m_nPos = nPos;
    return true;
}

bool Cursor::number(uint64_t& r, uint64_t nMax)
{
    if (m_bFailed || !sys::isDigit(peek()))
        return fail();
    uint64_t n = 0;
    while (sys::isDigit(peek()))
    {
        unsigned d = unsigned(m_pData[m_nPos] - '0');
        // Tested before multiplying, so n cannot overflow: with nMax 255 and n 25, a 5 passes as
        // (255 - 5) / 10 is 25, and a 6 fails as 249 / 10 is 24. The first test keeps nMax - d
        // from wrapping.
        if (d > nMax || n > (nMax - d) / 10)
            return fail();
        n = n * 10 + d;
        ++m_nPos;
    }
    r = n;
    return true;
}

bool Cursor::number(uint32_t& r, uint32_t nMax)
{
    uint64_t n = 0;
    // The limit fits 32 bits, so the cast below loses nothing.
    if (!number(n, nMax))
        return false;
    r = uint32_t(n);
    return true;
}

size_t Cursor::skipBlanks()
{
    size_t nStart = m_nPos;
    while (sys::isBlank(peek()))
        ++m_nPos;
    return m_nPos - nStart;
}

std::string_view Cursor::token()
{
    size_t nStart = m_nPos;
    while (remaining() && !sys::isBlankOrEol(m_pData[m_nPos]))
        ++m_nPos;
    return {reinterpret_cast<const char*>(m_pData) + nStart, m_nPos - nStart};
}

std::string_view Cursor::word()
{
    size_t nStart = m_nPos;
    // Unlike token(), this runs on over CR and LF.
    while (remaining() && !sys::isBlank(m_pData[m_nPos]))
        ++m_nPos;
    return {reinterpret_cast<const char*>(m_pData) + nStart, m_nPos - nStart};
}

bool Cursor::expect(char c)
{
    // The cast keeps a char of 0xFF from equalling the -1 that peek() gives at the end.
    if (peek() != static_cast<unsigned char>(c))
        return false;
    ++m_nPos;
    return true;
}

bool Cursor::expect(std::string_view s)
{
    // An empty s matches even at the end.
    if (remaining() < s.size() || rest().substr(0, s.size()) != s)
        return false;
    m_nPos += s.size();
    return true;
}

bool Cursor::expectIgnoreCase(std::string_view s)
{
    if (remaining() < s.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (sys::toLower(m_pData[m_nPos + i]) != sys::toLower(static_cast<unsigned char>(s[i])))
            return false;
    m_nPos += s.size();
    return true;
}

} // namespace inet
