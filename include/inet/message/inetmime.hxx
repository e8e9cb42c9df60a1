// MIME header field services: writing a header field body with encoded words
// (RFC 2047) and folding, decoding a field body into a character set, base64
// digit values and case-insensitive comparison of byte ranges.
//
// Stateless; callable from any thread.
#pragma once

#include <inet/export.hxx>

#include <cstddef>
#include <string>

class INET_API INetMIME
{
public:
    // How a field body is written (which parts may carry encoded words).
    enum HeaderFieldType
    {
        HEADER_FIELD_TEXT = 0,       // free text: every word may be encoded
        HEADER_FIELD_STRUCTURED = 1, // tokens and parameters
        HEADER_FIELD_PHRASE = 2,     // phrase list (Keywords)
        HEADER_FIELD_MESSAGE_ID = 3, // <id> lists
        HEADER_FIELD_ADDRESS = 4     // address lists: phrases and comments only
    };

    // Collects the text of one header field and tracks the output column so
    // that the writer can fold before nLineLimit.
    class INET_API OutputSink
    {
    public:
        explicit OutputSink(unsigned long nLineLimit = 76) : m_nLineLimit(nLineLimit) {}
        void write(const char* p, std::size_t n);
        void write(const std::string& r) { write(r.data(), r.size()); }
        // CR LF; the next line starts at column 0.
        void writeLineEnd();
        std::size_t column() const { return m_nColumn; }
        unsigned long lineLimit() const { return m_nLineLimit; }
        const std::string& text() const { return m_aText; }

    private:
        std::string m_aText;
        std::size_t m_nColumn = 0;
        unsigned long m_nLineLimit;
    };

    // Writes rBody (text in character set pCharset, an iconv name; null means
    // UTF-8) after the field name and colon already in rSink: a blank, then
    // the words, encoded where they hold 8-bit or control bytes and folded
    // before the sink's line limit. CR and LF of the value never reach the
    // output as such: line breaks in a value become a single blank.
    static void writeHeaderFieldBody(OutputSink& rSink, HeaderFieldType eType,
                                     const std::string& rBody, const char* pCharset = nullptr);

    // Decodes the encoded words of rBody into character set pTarget (an iconv
    // name; null means UTF-8). White space between adjacent encoded words is
    // dropped; a malformed or unconvertible word stays as it is.
    static std::string decodeHeaderFieldBody(HeaderFieldType eType, const std::string& rBody,
                                             const char* pTarget = nullptr);

    // Value 0..63 of a base64 digit, -1 for any other byte.
    static int getBase64Weight(unsigned char c);

    // Case-insensitive (ASCII) comparison of n bytes; true when equal.
    static bool equalIgnoreCase(const char* p1, const char* p2, std::size_t n);
    // True when [p, p + nLen) begins with the NUL-terminated pPrefix, ignoring case.
    static bool startsWithIgnoreCase(const char* p, std::size_t nLen, const char* pPrefix);

    // Converts between character sets (iconv names); false when not possible.
    static bool convert(const std::string& rIn, const char* pFrom, const char* pTo,
                        std::string& rOut);
};
