// MIME header field services: writing a header field body with encoded words
// (RFC 2047) and folding, decoding a field body into a character set, base64
// digit values and case-insensitive comparison of byte ranges.
//
// Stateless; callable from any thread.
#pragma once

#include <inet/export.hxx>

#include <cstddef>
#include <string>
#include <vector>

// The header field services as static functions: no state, any thread.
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
    // the words, folded before the sink's line limit. Encoded words (UTF-8)
    // carry 8-bit and control bytes only where RFC 2047 allows them: free
    // text, phrases (display and group names, keywords) and comments; never
    // an address, <...>, a parameter name, "=", quotes or list syntax.
    // Parameter values of structured fields that are not ASCII are written
    // with RFC 2231 (name*=UTF-8''...). No line passes 998 octets: a word too
    // long for that becomes encoded words. CR and LF of the value never reach
    // the output as such: line breaks in a value become a single blank.
    static void writeHeaderFieldBody(OutputSink& rSink, HeaderFieldType eType,
                                     const std::string& rBody, const char* pCharset = nullptr);

    // Decodes the encoded words of rBody into character set pTarget (an iconv
    // name; null means UTF-8). White space between adjacent encoded words is
    // dropped; a malformed or unconvertible word stays as it is.
    static std::string decodeHeaderFieldBody(HeaderFieldType eType, const std::string& rBody,
                                             const char* pTarget = nullptr);

    // One parameter of a structured field ("; name=value"): the name as
    // written (empty for a piece without "=", whose text is then the value),
    // the value without its quotes and escapes.
    struct Parameter
    {
        std::string aName;
        std::string aValue;
        bool bQuoted;
    };
    // Cuts "head; name=value; ..." at the semicolons outside quoted strings;
    // returns the length of the head, rParams gets the parameters in order.
    static std::size_t splitParameters(const std::string& rValue, std::vector<Parameter>& rParams);
    // The value of the parameter named pName (case-insensitive, the whole
    // name; blanks around "=" allowed), unquoted, or put together from its
    // RFC 2231 sections (name*, name*0*, name*1*, ...) and converted into
    // pTarget; false when there is none.
    static bool findParameter(const std::string& rValue, const char* pName, std::string& rOut,
                              const char* pTarget = nullptr);
    // rValue with its RFC 2231 parameters written as name="decoded value"
    // (in pTarget); unchanged when it has none.
    static std::string decodeParameters(const std::string& rValue, const char* pTarget = nullptr);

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
