// Header field decoding and writing of INetMIME.
#include <inet/message/inetmime.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>

#include <gtest/gtest.h>

namespace
{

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
        aSink.write("Subject:", 8);
        INetMIME::writeHeaderFieldBody(aSink, INetMIME::HEADER_FIELD_TEXT, v);
        const std::string& t = aSink.text();
        EXPECT_EQ(t.find('\r'), std::string::npos) << v;
        EXPECT_EQ(t.find('\n'), std::string::npos) << v;
        EXPECT_EQ(t.find('\x01'), std::string::npos) << v;
        // What a reader decodes is the value with its breaks as blanks.
        std::string aBack =
            INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, t.substr(t.find(':') + 1));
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
    for (size_t p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", nStart))
    {
        EXPECT_LE(p - nStart, 76u);
        EXPECT_EQ(t[p + 2], ' '); // every fold continues with a blank
        nStart = p + 2;
    }
    EXPECT_LE(t.size() - nStart, 76u);
    std::string aUnfolded;
    for (char c : t)
        if (c != '\r' && c != '\n')
            aUnfolded += c;
    std::string aBack =
        INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, aUnfolded.substr(9));
    aValue.pop_back();
    EXPECT_EQ(aBack, aValue);
}

TEST(INetMIMEDecode, IntoALatinSystemCharacterSet)
{
    inet::SetSystemCharSet(inet::CHARSET_ISO_8859_1);
    inet::String aValue("=?utf-8?q?caf=C3=A9?= =?iso-8859-1?q?=E9?=");
    INetCoreRFC822MessageStream::ConvertFrom7Bit(aValue);
    EXPECT_EQ(aValue, "caf\xE9\xE9");
    // Generation takes the value as Latin-1 and writes UTF-8 encoded words.
    EXPECT_EQ(INetCoreRFC822MessageStream::GenerateHeaderField("Subject", "caf\xE9",
                                                               INetMIME::HEADER_FIELD_TEXT),
              "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n");
    char aBuf[8];
    EXPECT_EQ(INetCoreRFC822MessageStream::GenerateHeaderField(
                  "Subject", "hello", INetMIME::HEADER_FIELD_TEXT, aBuf, sizeof aBuf),
              8u);
    inet::SetSystemCharSet(inet::CHARSET_UTF8);
}

TEST(INetMIME, Helpers)
{
    EXPECT_EQ(INetMIME::getBase64Weight('A'), 0);
    EXPECT_EQ(INetMIME::getBase64Weight('/'), 63);
    EXPECT_EQ(INetMIME::getBase64Weight('='), -1);
    EXPECT_TRUE(INetMIME::equalIgnoreCase("Content-TYPE", "content-type", 12));
    EXPECT_TRUE(INetMIME::startsWithIgnoreCase("MULTIPART/mixed", 15, "multipart/"));
    EXPECT_FALSE(INetMIME::startsWithIgnoreCase("multi", 5, "multipart/"));
}

} // namespace
