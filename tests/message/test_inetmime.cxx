// Header field decoding and writing of INetMIME.
#include <inet/message/inetmime.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{

// Decoding is all or nothing for each word: one with an unknown charset, an unknown encoding, a
// blank inside or invalid bytes comes back exactly as it was written. In the Q encoding "_" stands
// for a blank, so the two adjacent words give "a b" and " c", joined without the blank between
// them.
TEST(INetMIMEDecode, EncodedWordsTable)
{
    const struct
    {
        const char* pIn;
        const char* pOut;
    } kCases[] = {
        {"plain text", "plain text"},
        {"=?utf-8?q?caf=C3=A9?=", "caf\xC3\xA9"},
        {"=?UTF-8?Q?a_b?= =?UTF-8?Q?_c?=", "a b c"},            // blanks between words dropped
        {"=?utf-8?q?a?=  plain  =?utf-8?q?b?=", "a  plain  b"}, // kept next to plain text
        {"=?iso-8859-1?q?=E9t=E9?=", "\xC3\xA9t\xC3\xA9"},
        {"=?utf-8*en?b?w6k=?=", "\xC3\xA9"},    // RFC 2231 language
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="}, // unknown encoding
        {"=?no-such-charset?q?abc?=", "=?no-such-charset?q?abc?="},
        {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
        {"=?utf-8?q?has space?=", "=?utf-8?q?has space?="},
        {"=??q?abc?=", "=??q?abc?="},
        {"a =?utf-8?q?=FF?= b", "a =?utf-8?q?=FF?= b"}, // not valid UTF-8: kept
    };
    for (const auto& c : kCases)
        EXPECT_EQ(INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, c.pIn), c.pOut)
            << c.pIn;
}

TEST(INetMIMEWrite, NeverEmitsALineBreakFromTheValue)
{
    const char* const kValues[] = {"a\r\nBcc: x", "a\rb",   "a\nb",
                                   "\r\n\r\n",    "x\x01y", "=?utf-8?q?looks_encoded?="};
    for (const char* v : kValues)
    {
        INetMIME::OutputSink aSink;
        // The name goes through the same sink as the body, so that it counts towards the length of
        // the first line. No line end is written, hence any CR or LF found below would come from
        // the value.
        aSink.write("Subject:", 8);
        INetMIME::writeHeaderFieldBody(aSink, INetMIME::HEADER_FIELD_TEXT, v);
        const std::string& t = aSink.text();
        EXPECT_EQ(t.find('\r'), std::string::npos) << v;
        EXPECT_EQ(t.find('\n'), std::string::npos) << v;
        EXPECT_EQ(t.find('\x01'), std::string::npos) << v;
        // What a reader decodes is the value with its breaks as blanks.
        std::string aBack =
            INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, t.substr(t.find(':') + 1));
        // This value is plain text that only looks like an encoded word. Had it been written
        // unchanged, a reader would decode it to "looks encoded"; getting the original back shows
        // that it was encoded itself. The extra blank is the one the writer puts after the colon.
        if (std::string(v) == "=?utf-8?q?looks_encoded?=")
        {
            EXPECT_EQ(aBack, std::string(" ") + v);
        }
    }
}

TEST(INetMIMEWrite, FoldsAtTheLineLimit)
{
    std::string aValue;
    for (int i = 0; i < 40; ++i)
        aValue += "\xC3\xA9l\xC3\xA9ment" + std::to_string(i) + " ";
    INetMIME::OutputSink aSink(76);
    aSink.write("Subject:", 8);
    INetMIME::writeHeaderFieldBody(aSink, INetMIME::HEADER_FIELD_TEXT, aValue);
    const std::string& t = aSink.text();
    size_t nStart = 0;
    // nStart is the beginning of the current line and p the position of its CR LF, so p - nStart
    // is the length without the break.
    for (size_t p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", nStart))
    {
        EXPECT_LE(p - nStart, 76u);
        EXPECT_EQ(t[p + 2], ' '); // every fold continues with a blank
        nStart = p + 2;
    }
    // The last line has no CR LF after it, so the loop never measures it.
    EXPECT_LE(t.size() - nStart, 76u);
    std::string aUnfolded;
    // Unfolding removes only the breaks. The blank that begins a continued line belongs to the
    // value and stays.
    for (char c : t)
        if (c != '\r' && c != '\n')
            aUnfolded += c;
    // Position 9 skips "Subject:" and the blank after it.
    std::string aBack =
        INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, aUnfolded.substr(9));
    // The loop above left a blank after the last word, and it is not expected to come back.
    aValue.pop_back();
    EXPECT_EQ(aBack, aValue);
}

TEST(INetMIMEDecode, IntoALatinSystemCharacterSet)
{
    // This setting holds for the whole process, so it is put back to UTF-8 at the end; the other
    // tests expect UTF-8 results.
    inet::SetSystemCharSet(inet::CHARSET_ISO_8859_1);
    // Two neighbouring words in different charsets: both end up as the single Latin-1 byte E9, and
    // the blank between them is dropped.
    inet::String aValue("=?utf-8?q?caf=C3=A9?= =?iso-8859-1?q?=E9?=");
    INetCoreRFC822MessageStream::ConvertFrom7Bit(aValue);
    EXPECT_EQ(aValue, "caf\xE9\xE9");
    // Generation takes the value as Latin-1 and writes UTF-8 encoded words.
    EXPECT_EQ(INetCoreRFC822MessageStream::GenerateHeaderField("Subject", "caf\xE9",
                                                               INetMIME::HEADER_FIELD_TEXT),
              "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n");
    char aBuf[8];
    // The whole field "Subject: hello\r\n" takes 16 bytes, so the result of 8 shows that the count
    // returned is limited by the size of the buffer.
    EXPECT_EQ(INetCoreRFC822MessageStream::GenerateHeaderField(
                  "Subject", "hello", INetMIME::HEADER_FIELD_TEXT, aBuf, sizeof aBuf),
              8u);
    inet::SetSystemCharSet(inet::CHARSET_UTF8);
}

TEST(INetMIME, Helpers)
{
    EXPECT_EQ(INetMIME::getBase64Weight('A'), 0);
    EXPECT_EQ(INetMIME::getBase64Weight('/'), 63);
    // Padding is no base64 digit and gets -1, as distinct from 'A', whose weight is 0.
    EXPECT_EQ(INetMIME::getBase64Weight('='), -1);
    EXPECT_TRUE(INetMIME::equalIgnoreCase("Content-TYPE", "content-type", 12));
    EXPECT_TRUE(INetMIME::startsWithIgnoreCase("MULTIPART/mixed", 15, "multipart/"));
    // The text is shorter than the prefix, so the given length has to stop the comparison.
    EXPECT_FALSE(INetMIME::startsWithIgnoreCase("multi", 5, "multipart/"));
}

// Builds a complete field: name, colon, body and line end, folded at 76. The blank after the colon
// comes from writeHeaderFieldBody, so callers must not add one.
std::string written(INetMIME::HeaderFieldType eType, const char* pName, const std::string& rValue)
{
    INetMIME::OutputSink aSink(76);
    aSink.write(pName, std::strlen(pName));
    aSink.write(":", 1);
    INetMIME::writeHeaderFieldBody(aSink, eType, rValue);
    aSink.writeLineEnd();
    return aSink.text();
}

// Encoded words only where RFC 2047 allows them: the display name is
// encoded, never the address, <...>, parameter syntax or list syntax.
TEST(INetMIMEWrite, EncodesOnlyPhrasesTextAndComments)
{
    const struct
    {
        INetMIME::HeaderFieldType eType;
        const char* pName;
        std::string aValue;
        // The exact bytes, folds included. In the "To" row the first line has 73 characters up to
        // the second comma; the quoted name would pass 76 and moves to the next line. A name cut
        // into sections states its charset only in section 0, and the cut falls between two
        // characters, not inside the bytes of one.
        std::string aWritten;
    } kCases[] = {
        {INetMIME::HEADER_FIELD_ADDRESS, "From", "\"J\xC3\xB6rg M\xC3\xBCller\"<joerg@example.org>",
         "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>\r\n"},
        {INetMIME::HEADER_FIELD_ADDRESS, "To",
         "J\xC3\xB6rg <j@x.org>, plain@y.org (Caf\xC3\xA9), \"Doe, John\" <jd@z.org>",
         "To: =?UTF-8?Q?J=C3=B6rg?= <j@x.org>, plain@y.org (=?UTF-8?Q?Caf=C3=A9?=),\r\n"
         " \"Doe, John\" <jd@z.org>\r\n"},
        {INetMIME::HEADER_FIELD_ADDRESS, "To", "Gr\xC3\xBCppe: a@b, c@d;",
         "To: =?UTF-8?Q?Gr=C3=BCppe?=: a@b, c@d;\r\n"},
        {INetMIME::HEADER_FIELD_PHRASE, "Keywords", "caf\xC3\xA9, two words",
         "Keywords: =?UTF-8?Q?caf=C3=A9?=, two words\r\n"},
        {INetMIME::HEADER_FIELD_STRUCTURED, "Content-Type", "multipart/mixed; boundary=\"=?abc?=\"",
         "Content-Type: multipart/mixed; boundary=\"=?abc?=\"\r\n"},
        {INetMIME::HEADER_FIELD_STRUCTURED, "Content-Disposition",
         "attachment; filename=\"r\xC3\xA9sum\xC3\xA9 final.pdf\"",
         "Content-Disposition: attachment;\r\n filename*=UTF-8''r%C3%A9sum%C3%A9%20final.pdf\r\n"},
        {INetMIME::HEADER_FIELD_STRUCTURED, "Content-Type",
         "application/pdf; name=\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
         "\xD0\xBC\xD0\xB8\xD1\x80 "
         "\xD0\xBA\xD0\xB0\xD0\xBA.pdf\"",
         "Content-Type: application/pdf;\r\n"
         " name*0*=UTF-8''%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%BC;\r\n"
         " name*1*=%D0%B8%D1%80%20%D0%BA%D0%B0%D0%BA.pdf\r\n"},
        {INetMIME::HEADER_FIELD_MESSAGE_ID, "Message-ID", "<=?a?b?=@x>",
         "Message-ID: <=?a?b?=@x>\r\n"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(written(c.eType, c.pName, c.aValue), c.aWritten) << c.aValue;
}

// A word too long for any line becomes encoded words; no line passes 998
// octets in any field type, and a long parameter value is cut into sections.
TEST(INetMIMEWrite, NoLinePasses998Octets)
{
    const std::string aLong(2500, 'w');
    const struct
    {
        INetMIME::HeaderFieldType eType;
        std::string aValue;
    } kCases[] = {
        {INetMIME::HEADER_FIELD_TEXT, "short " + aLong + " end"},
        {INetMIME::HEADER_FIELD_MESSAGE_ID, "<" + aLong + "@x>"},
        {INetMIME::HEADER_FIELD_ADDRESS, "\"" + aLong + "\" <a@b>"},
        {INetMIME::HEADER_FIELD_STRUCTURED, "attachment; filename=\"" + aLong + "\""},
    };
    for (const auto& c : kCases)
    {
        const std::string aText = written(c.eType, "X-Field", c.aValue);
        size_t nLine = 0, nLongest = 0;
        // Counts the octets between breaks, leaving out CR LF itself. The field ends with CR LF,
        // so its last line is measured here too.
        for (size_t i = 0; i + 1 < aText.size(); ++i)
        {
            if (aText[i] == '\r' && aText[i + 1] == '\n')
            {
                nLongest = std::max(nLongest, nLine);
                nLine = 0;
                ++i;
            }
            else
                ++nLine;
        }
        EXPECT_LE(nLongest, 998u) << c.eType;
        // The value still reads back whole.
        std::string aBack;
        // Only structured and text fields are read back; for the message id and the address, just
        // the line length is checked.
        if (c.eType == INetMIME::HEADER_FIELD_STRUCTURED)
        {
            std::string aUnfolded;
            // Position 9 is the first character after "X-Field: ".
            for (char ch : aText.substr(9))
                if (ch != '\r' && ch != '\n')
                    aUnfolded += ch;
            ASSERT_TRUE(INetMIME::findParameter(aUnfolded, "filename", aBack));
            EXPECT_EQ(aBack, aLong);
        }
        else if (c.eType == INetMIME::HEADER_FIELD_TEXT)
        {
            std::string aUnfolded;
            for (size_t i = 9; i < aText.size(); ++i)
                if (aText[i] != '\r' && aText[i] != '\n')
                    aUnfolded += aText[i];
            EXPECT_EQ(INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, aUnfolded),
                      c.aValue);
        }
    }
}

// The rows show that names match whole and in any case, that a ';' or a name inside quotes does
// not count, and that sections are joined by number and not by position: section 1 comes first in
// one row, yet its text ends up last. The extended form wins over the plain one before it.
TEST(INetMIMEParameters, FindAndDecode)
{
    const struct
    {
        std::string aValue;
        const char* pName;
        bool bFound;
        std::string aFound;
    } kCases[] = {
        {"text/plain; charset=utf-8", "charset", true, "utf-8"},
        {"text/plain; xcharset=a; CHARSET = \"b;c\"", "charset", true, "b;c"},
        {"a; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "filename", true, "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"a; filename*1*=%C3%A9.pdf; filename*0*=UTF-8'en'r%C3%A9sum", "filename", true,
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"a; filename*0=\"plain \"; filename*1=\"parts\"", "filename", true, "plain parts"},
        {"a; name*=iso-8859-1''gr%FC%DFe", "name", true,
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"a; filename=old.txt; filename*=UTF-8''new.txt", "filename", true, "new.txt"},
        {"a; title=\"filename=x\"", "filename", false, ""},
    };
    for (const auto& c : kCases)
    {
        std::string aOut;
        EXPECT_EQ(INetMIME::findParameter(c.aValue, c.pName, aOut), c.bFound) << c.aValue;
        // A parameter that is not found leaves the output empty.
        EXPECT_EQ(aOut, c.aFound) << c.aValue;
    }
    // The sections become one quoted parameter under the plain name, while the unrelated size
    // stays as it was.
    EXPECT_EQ(INetMIME::decodeParameters(
                  "attachment; filename*0*=UTF-8''r%C3%A9s; filename*1*=um%C3%A9.pdf; size=3"),
              "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"; size=3");
    EXPECT_EQ(INetMIME::decodeParameters("text/plain; charset=\"us-ascii\""),
              "text/plain; charset=\"us-ascii\"");
}

} // namespace
