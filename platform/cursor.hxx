// Cursor: the one bounds-checked reader for network data, binary (DNS, BER)
// and text (reply lines, listings, IMAP). Every read checks what is left; a
// read past the end fails and leaves the cursor failed, so a chain of reads
// can be tested once at its end. Nothing is ever read out of bounds.
// A value type over borrowed bytes; copy it to look ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace inet
{

class Cursor
{
public:
    Cursor(const void* pData, size_t nLen)
        : m_pData(static_cast<const unsigned char*>(pData)), m_nLen(pData ? nLen : 0)
    {
    }
    explicit Cursor(std::string_view s) : Cursor(s.data(), s.size()) {}

    // Big-endian numbers and raw skips.
    bool u8(uint8_t& r);
    bool u16(uint16_t& r);
    bool u32(uint32_t& r);
    bool skip(size_t n);
    bool seek(size_t nPos);

    size_t position() const { return m_nPos; }
    size_t size() const { return m_nLen; }
    size_t remaining() const { return m_bFailed ? 0 : m_nLen - m_nPos; }
    bool atEnd() const { return remaining() == 0; }
    const unsigned char* data() const { return m_pData; }
    // The bytes not read yet (empty once failed).
    std::string_view rest() const
    {
        return {reinterpret_cast<const char*>(m_pData) + m_nPos, remaining()};
    }
    bool failed() const { return m_bFailed; }
    // Marks the cursor failed; returns false for use in a return statement.
    bool fail()
    {
        m_bFailed = true;
        return false;
    }

    // Text. The next byte, or -1 at the end.
    int peek() const { return remaining() ? m_pData[m_nPos] : -1; }
    // Decimal digits into r, at most nMax. Fails (cursor failed) without a
    // digit or when the value passes nMax.
    bool number(uint64_t& r, uint64_t nMax = UINT64_MAX);
    bool number(uint32_t& r, uint32_t nMax = UINT32_MAX);
    // Skips spaces and tabs; returns how many.
    size_t skipBlanks();
    // The run of bytes up to the next space, tab, CR, LF or the end (may be
    // empty), and moves past it.
    std::string_view token();
    // The run of bytes up to the next space or tab (or the end).
    std::string_view word();
    // Consumes c or s when it comes next and returns true; otherwise leaves
    // the position as it was and returns false (the cursor does not fail).
    bool expect(char c);
    bool expect(std::string_view s);
    // As expect(s), with ASCII letters compared without case.
    bool expectIgnoreCase(std::string_view s);
    // The run of at most nMax bytes for which pred(byte) holds (may be
    // empty), and moves past it. pred takes an unsigned char.
    template <class Pred> std::string_view span(Pred pred, size_t nMax = SIZE_MAX)
    {
        size_t nStart = m_nPos;
        size_t nEnd = m_nPos + (nMax < remaining() ? nMax : remaining());
        while (m_nPos < nEnd && pred(m_pData[m_nPos]))
            ++m_nPos;
        return {reinterpret_cast<const char*>(m_pData) + nStart, m_nPos - nStart};
    }

private:
    const unsigned char* m_pData;
    size_t m_nLen;
    size_t m_nPos = 0;
    bool m_bFailed = false;
};

} // namespace inet
