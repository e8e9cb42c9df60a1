// Message streams: header parsing and generation, bodies, multipart and
// nested messages, independent of how the text is chunked.
#include "msgtest.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include <cstring>
#include <vector>

using msgtest::docText;
using msgtest::generate;
using msgtest::parse;
using msgtest::splits;

namespace
{

::testing::Environment* const g_pEnv =
    ::testing::AddGlobalTestEnvironment(new msgtest::Utf8Environment);

// One header text, the field to look up after parsing it, and the value that field must then have.
struct HeaderCase
{
    std::string aText;
    unsigned nField; // RFC 822 index
    std::string aValue;
};

// The table pins down unfolding, blank runs shrinking to one space, the last of two equal fields
// winning, and LF or CR alone as line ends. "SubjectX" is stored as Subject, whereas Return-Path
// and Return-Receipt-To stay apart despite their common start. The \xA0 bytes are kept, not
// treated as blanks; their literal is split before "b" because a hex escape would otherwise take
// in the "b" as a further digit.
const HeaderCase kHeaderCases[] = {
    {"Subject: a\r\n\tb\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "a b"},
    {"subject:     low\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "low"},
    {"SubjectX: prefixed\r\nContent-Length: 5\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "prefixed"},
    {"Subject: a  \t  b \r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "a b"},
    {"Subject: a\xA0\xA0"
     "b\r\n\r\n",
     INETCORE_MSG_RFC822_SUBJECT,
     "a\xA0\xA0"
     "b"},
    {"Subject: first\r\nSubject: last\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "last"},
    {"Subject: =?ISO-8859-1?Q?caf=E9?= ok\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "caf\xC3\xA9 ok"},
    {"Subject: =?utf-8?b?w6k=?= =?utf-8?q?_x?=\r\n\r\n", INETCORE_MSG_RFC822_SUBJECT, "\xC3\xA9 x"},
    {"From: a@b\nTo: c@d\n\n", INETCORE_MSG_RFC822_TO, "c@d"},
    {"From: a@b\rTo: bare@cr\r\r", INETCORE_MSG_RFC822_TO, "bare@cr"},
    {"To: x\r\n  y\r\n   z\r\n\r\n", INETCORE_MSG_RFC822_TO, "x y z"},
    {"Return-Path: <r@p>\r\nReturn-Receipt-To: q@p\r\n\r\n", INETCORE_MSG_RFC822_RETURN_PATH,
     "<r@p>"},
    {"Return-Path: <r@p>\r\nReturn-Receipt-To: q@p\r\n\r\n", INETCORE_MSG_RFC822_RETURN_RECEIPT_TO,
     "q@p"},
    {"X-Priority: 3\r\nX-Mailer: m\r\n\r\n", INETCORE_MSG_RFC822_X_PRIORITY, "3"},
    {"Received: from a\r\n by b\r\n\r\n", INETCORE_MSG_RFC822_RECEIVED, "from a by b"},
    // A header without a blank line: the last field is still stored.
    {"Subject: no body\r\n", INETCORE_MSG_RFC822_SUBJECT, "no body"},
};

TEST(HeaderParse, TableAtEverySplit)
{
    for (const HeaderCase& c : kHeaderCases)
        for (const auto& aCuts : splits(c.aText))
        {
            // Message and document are new for each split, so a value left by an earlier split
            // cannot hide a failure.
            INetCoreMIMEMessage aMsg;
            inet::DmMemoryStream aDoc;
            EXPECT_EQ(parse(aMsg, aDoc, c.aText, aCuts), INETCORESTREAM_STATUS_LOADPENDING);
            EXPECT_EQ(std::string(aMsg.GetField(c.nField).GetBuffer()), c.aValue)
                << c.aText << " cuts " << aCuts.size();
            // No case has text after its header, so a byte in the document would be header text
            // taken for body.
            EXPECT_EQ(aDoc.GetSize(), 0u) << c.aText;
        }
}

TEST(HeaderParse, BlankLineSwallowsExactlyOneLineBreak)
{
    // The break that ends the last field and the blank line are separate: in "s\r\r\nbody" the
    // first CR ends the field and CRLF is the blank line, so the body is "body". With
    // "s\n\n\nbody" the third LF is already body text. The last case has no fields at all, and its
    // first break alone ends the header.
    const struct
    {
        std::string aText;
        std::string aBody;
    } kCases[] = {
        {"Subject: s\r\n\r\nbody", "body"},   {"Subject: s\r\n\r\n\r\nbody", "\r\nbody"},
        {"Subject: s\n\n\nbody", "\nbody"},   {"Subject: s\r\r\nbody", "body"},
        {"Subject: s\r\n\n\nbody", "\nbody"}, {"Subject: s\r\rbody", "body"},
        {"\r\nbody only", "body only"},
    };
    for (const auto& c : kCases)
        for (const auto& aCuts : splits(c.aText))
        {
            // The plain RFC 822 classes are used here, driven directly through writePieces, so no
            // MIME decoding has a part in what reaches the document.
            INetCoreRFC822Message aMsg;
            inet::DmMemoryStream aDoc;
            aMsg.SetDocumentStream(&aDoc);
            INetCoreRFC822MessageStream aStrm;
            aStrm.SetTargetMessage(&aMsg);
            EXPECT_EQ(msgtest::writePieces(aStrm, c.aText, aCuts),
                      INETCORESTREAM_STATUS_LOADPENDING);
            EXPECT_EQ(docText(aDoc), c.aBody) << c.aText << " cuts " << aCuts.size();
            // The size recorded in the message counts body bytes only, without the header or the
            // swallowed break.
            EXPECT_EQ(aMsg.GetDocumentSize(), c.aBody.size());
        }
}

TEST(HeaderParse, OverlongFieldIsCappedAndNeverSplitIntoFields)
{
    // The field is far longer than the cap, and the text "Bcc:" occurs in the middle of two long
    // fields. Neither place follows a line break, so neither may start a field, wherever a buffer
    // fills up or a piece ends.
    std::string aLong(100000, 'a');
    std::string aText = "X-Junk: " + std::string(3000, 'j') + "Bcc: smuggled@x\r\n" +
                        "Subject: " + aLong + " Bcc: smuggled@y\r\nTo: real@x\r\n\r\nbody";
    // The Subject value begins at offset 3034, so the cut at 2049 falls into the run of j
    // characters and those at 4097 and 70000 into the long Subject. The same results must come
    // from the uncut text.
    for (const std::vector<size_t>& aCuts :
         {std::vector<size_t>{}, std::vector<size_t>{2049, 4097, 70000}})
    {
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        parse(aMsg, aDoc, aText, aCuts);
        EXPECT_TRUE(aMsg.GetBCC().IsEmpty());
        // The field after the overlong one must still be recognised, so dropping the excess has to
        // stop at the line end.
        EXPECT_EQ(aMsg.GetTo(), "real@x");
        // The cap covers the whole field including its name, which leaves MAX_FIELD_LENGTH minus 9
        // characters for the value.
        EXPECT_EQ(size_t(aMsg.GetSubject().Len()),
                  INetCoreMessageOStream::MAX_FIELD_LENGTH - std::strlen("Subject: "));
        // The value keeps its beginning; the excess is lost from the end.
        EXPECT_EQ(aMsg.GetSubject()[0], 'a');
        EXPECT_EQ(docText(aDoc), "body");
    }
}

TEST(HeaderParse, NoTargetOrNoDocument)
{
    INetCoreRFC822MessageStream aStrm;
    // Without a target message there is nowhere to store a field, so even a single byte is an
    // error.
    EXPECT_EQ(aStrm.Write("a", 1, nullptr), INETCORESTREAM_STATUS_ERROR);
    INetCoreRFC822Message aMsg;
    aStrm.SetTargetMessage(&aMsg);
    const std::string aText = "Subject: x\r\n\r\nbody";
    // The missing document matters only once body bytes arrive. The header in the same call has
    // been handled by then, which is why the subject is set despite the error status.
    EXPECT_EQ(aStrm.Write(aText.data(), aText.size(), nullptr), INETCORESTREAM_STATUS_NODATASTREAM);
    EXPECT_EQ(aMsg.GetSubject(), "x");
}

TEST(HeaderGenerate, FieldText)
{
    // An empty value yields no field at all, not a bare name. A line break inside a value becomes
    // a space, so "x\r\nBcc: y" stays one field. In text only the words with non-ASCII characters
    // are encoded: "vu, plain" stays readable. In an address only the display name is encoded,
    // never the part in angle brackets; the quotes around "Müller, A" go, and its comma becomes
    // =2C and its space an underscore.
    const struct
    {
        const char* pName;
        std::string aValue;
        INetMIME::HeaderFieldType eType;
        std::string aText;
    } kCases[] = {
        {"Subject", "hello", INetMIME::HEADER_FIELD_TEXT, "Subject: hello\r\n"},
        {"Subject", "", INetMIME::HEADER_FIELD_TEXT, ""},
        {"Subject", "x\r\nBcc: y", INetMIME::HEADER_FIELD_TEXT, "Subject: x Bcc: y\r\n"},
        {"Subject", "caf\xC3\xA9", INetMIME::HEADER_FIELD_TEXT,
         "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n"},
        {"Subject", "d\xC3\xA9j\xC3\xA0 vu, plain", INetMIME::HEADER_FIELD_TEXT,
         "Subject: =?UTF-8?Q?d=C3=A9j=C3=A0?= vu, plain\r\n"},
        {"From", "J\xC3\xBCrgen <j@x.org>", INetMIME::HEADER_FIELD_ADDRESS,
         "From: =?UTF-8?Q?J=C3=BCrgen?= <j@x.org>\r\n"},
        {"From", "\"M\xC3\xBCller, A\" <a@x>", INetMIME::HEADER_FIELD_ADDRESS,
         "From: =?UTF-8?Q?M=C3=BCller=2C_A?= <a@x>\r\n"},
        {"Message-ID", "<a@b>", INetMIME::HEADER_FIELD_MESSAGE_ID, "Message-ID: <a@b>\r\n"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(
            INetCoreRFC822MessageStream::GenerateHeaderField(c.pName, c.aValue.c_str(), c.eType),
            c.aText)
            << c.aValue;
}

// Turning Bcc off drops exactly that field; the message keeps its value.
TEST(HeaderGenerate, BccCanBeLeftOut)
{
    inet::DmMemoryStream aDoc;
    aDoc.Write("body\r\n", 6);
    INetCoreMIMEMessage aMsg;
    aMsg.SetFrom("a@x.test");
    aMsg.SetTo("b@x.test");
    aMsg.SetBCC("hidden@x.test, other@x.test");
    aMsg.SetSubject("s");
    aMsg.SetDocumentStream(&aDoc);
    // This local generate hides the one from msgtest, because the Bcc switch has to be set on the
    // stream before reading starts.
    auto generate = [&](bool bBcc)
    {
        // Writing the body, and later the first run, leaves the document at its end. A 7bit body
        // is sent from the current position, so without the rewind it would be missing.
        aDoc.Seek(0);
        INetCoreMIMEMessageStream aStrm;
        aStrm.SetGenerateBcc(bBcc);
        aStrm.SetSourceMessage(&aMsg);
        return msgtest::readAll(aStrm, 7);
    };
    const std::string aWith = generate(true), aWithout = generate(false);
    const std::string aBcc = "BCC: hidden@x.test, other@x.test\r\n";
    const size_t nAt = aWith.find(aBcc);
    ASSERT_NE(nAt, std::string::npos) << aWith;
    // Cutting the BCC line out of the full text must give the other text exactly, which also
    // proves that the order and content of the remaining fields and the body are the same.
    EXPECT_EQ(aWithout, std::string(aWith).erase(nAt, aBcc.size()));
    EXPECT_EQ(aWithout.find("hidden"), std::string::npos);
    EXPECT_EQ(aMsg.GetBCC(), "hidden@x.test, other@x.test");
}

TEST(HeaderGenerate, FoldsLongValuesAndKeepsThemWhole)
{
    std::string aWords;
    for (int i = 0; i < 800; ++i)
        aWords += "word" + std::to_string(i) + " ";
    // The last blank has to go: the parser drops blanks at the end of a value, so the comparison
    // after the round trip would fail.
    aWords.pop_back();
    INetCoreMIMEMessage aMsg;
    aMsg.SetSubject(aWords.c_str());
    std::string aWhole = generate(aMsg, 4096);
    // The result must not depend on the caller's buffer size, down to one byte per read, so
    // folding has to carry its state from one read to the next.
    for (unsigned long nChunk : {1ul, 100ul, 2047ul})
        EXPECT_EQ(generate(aMsg, nChunk), aWhole);
    size_t nEnd = aWhole.find("\r\n\r\n");
    ASSERT_NE(nEnd, std::string::npos);
    // The two extra bytes keep the line break of the last field, so the loop below measures that
    // line too.
    std::string aHeader = aWhole.substr(0, nEnd + 2);
    size_t nStart = 0;
    for (size_t p = aHeader.find("\r\n"); p != std::string::npos; p = aHeader.find("\r\n", nStart))
    {
        // 78 characters is the line length RFC 5322 recommends, not counting the CRLF; p is the
        // position of the CR, so the break is left out here as well.
        EXPECT_LE(p - nStart, 78u);
        nStart = p + 2;
    }
    // Parsing it again gives the same text.
    INetCoreMIMEMessage aBack;
    inet::DmMemoryStream aDoc;
    parse(aBack, aDoc, aWhole);
    EXPECT_EQ(std::string(aBack.GetSubject().GetBuffer()), aWords);
}

TEST(HeaderGenerate, EncodedWordsRoundTrip)
{
    // The second value is 56 bytes, too long for one encoded word of at most 75 characters in
    // either encoding, so it has to be split and joined again without losing or adding a blank.
    // The third is plain ASCII that looks like an encoded word and must come back literally. The
    // fourth has 300 characters without a blank to fold at.
    const std::string kValues[] = {
        "caf\xC3\xA9 au lait",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D "
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D "
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D",
        "plain =?not?q?encoded?= text",
        std::string(300, 'x') + " \xC3\xA9",
    };
    for (const std::string& v : kValues)
    {
        INetCoreMIMEMessage aMsg;
        aMsg.SetSubject(v.c_str());
        std::string aText = generate(aMsg);
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass the comparison.
        for (char c : aText.substr(0, aText.find("\r\n\r\n")))
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << v;
        INetCoreMIMEMessage aBack;
        inet::DmMemoryStream aDoc;
        parse(aBack, aDoc, aText);
        EXPECT_EQ(std::string(aBack.GetSubject().GetBuffer()), v);
    }
}

TEST(MIMEGenerate, DefaultsAndEncodingChoice)
{
    INetCoreMIMEMessage aMsg;
    // Even an empty message gets the three MIME fields. Generating also stores them in the
    // message, as the getters below show, so a source message is not left unchanged.
    EXPECT_EQ(generate(aMsg), "MIME-Version: 1.0\r\nContent-Type: text/plain; "
                              "charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
    EXPECT_EQ(aMsg.GetContentType(), "text/plain; charset=us-ascii");
    EXPECT_EQ(aMsg.GetContentTransferEncoding(), "7bit");
    EXPECT_EQ(aMsg.GetMIMEVersion(), "1.0");

    // The encoding follows from the content type alone, without looking at a body. Plain text in
    // US-ASCII, named or implied, stays 7bit, other text becomes quoted-printable, multipart and
    // message types stay 7bit, and the remaining types here get base64. Letter case and quotes
    // around the charset make no difference.
    const struct
    {
        const char* pType;
        INetCoreMIMEMessageStreamEncoding e;
    } kTypes[] = {
        {"text/plain; charset=iso-8859-1", INETCOREMIME_ENCODING_QUOTED},
        {"text/plain; charset=\"US-ASCII\"", INETCOREMIME_ENCODING_7BIT},
        {"text/plain", INETCOREMIME_ENCODING_7BIT},
        {"TEXT/html", INETCOREMIME_ENCODING_QUOTED},
        {"application/pdf", INETCOREMIME_ENCODING_BASE64},
        {"image/png", INETCOREMIME_ENCODING_BASE64},
        {"multipart/mixed; boundary=x", INETCOREMIME_ENCODING_7BIT},
        {"Message/rfc822", INETCOREMIME_ENCODING_7BIT},
    };
    for (const auto& t : kTypes)
        EXPECT_EQ(INetCoreMIMEMessageStream::GetMsgEncoding(t.pType), t.e) << t.pType;
}

TEST(MIMEGenerate, EightBitOrLongLinesGoQuotedPrintable)
{
    // The content type claims US-ASCII, so 7bit is the starting choice and only the body can
    // change it. One byte above 0x7F is enough, and so is a line of more than 998 characters, the
    // limit of RFC 5322 without the CRLF; the last two cases lie on either side of it.
    const struct
    {
        std::string aBody;
        const char* pEncoding;
    } kCases[] = {
        {"plain ascii\r\n", "7bit"},
        {"caf\xE9\r\n", "quoted-printable"},
        {std::string(999, 'x') + "\r\n", "quoted-printable"},
        {std::string(998, 'x') + "\r\n", "7bit"},
    };
    for (const auto& c : kCases)
    {
        inet::DmMemoryStream aDoc(c.aBody.data(), c.aBody.size());
        INetCoreMIMEMessage aMsg;
        aMsg.SetContentType("text/plain; charset=us-ascii");
        aMsg.SetDocumentStream(&aDoc);
        std::string aText = generate(aMsg);
        // The chosen encoding is readable from the message only after generation, because the body
        // has to be examined first.
        EXPECT_EQ(aMsg.GetContentTransferEncoding(), c.pEncoding);
        // Whatever was chosen, the parsed body is the original.
        INetCoreMIMEMessage aBack;
        inet::DmMemoryStream aBackDoc;
        parse(aBack, aBackDoc, aText);
        EXPECT_EQ(docText(aBackDoc), c.aBody);
    }
}

TEST(MIMEGenerate, BodyLineBreaksBecomeCRLF)
{
    // LF, CR and CRLF each count as one break, so CRLF must not turn into two. The last line has
    // no break and gets none.
    const std::string aBody = "a\nb\rc\r\nd";
    inet::DmMemoryStream aDoc(aBody.data(), aBody.size());
    INetCoreRFC822Message aMsg;
    aMsg.SetSubject("s");
    aMsg.SetDocumentStream(&aDoc);
    INetCoreRFC822MessageStream aStrm;
    aStrm.SetSourceMessage(&aMsg);
    // Reading three bytes at a time makes the conversion stop and resume many times within this
    // short body.
    EXPECT_EQ(msgtest::readAll(aStrm, 3), "Subject: s\r\n\r\na\r\nb\r\nc\r\nd");
}

// A multipart with a text child, a base64 child and an empty nested multipart.
struct MultipartFixture
{
    // Attaching does not copy the children: the tests later read the boundary and cleared version
    // from these same objects. Messages and documents are therefore members that live as long as
    // the fixture.
    INetCoreMIMEMessage aRoot, aText, aBin, aNested;
    inet::DmMemoryStream aTextDoc{"hello\r\nworld", 12};
    // The length is given because the data starts with a zero byte, which would end a C string at
    // once.
    inet::DmMemoryStream aBinDoc{"\x00\x01\x02\xFF", 4};

    MultipartFixture()
    {
        aRoot.SetSubject("multi");
        // This turns the root into a multipart before the first child is attached.
        aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
        aText.SetContentType("text/plain; charset=us-ascii");
        aText.SetDocumentStream(&aTextDoc);
        aBin.SetContentType("application/octet-stream");
        aBin.SetContentDisposition("attachment; filename=\"b.bin\"");
        aBin.SetDocumentStream(&aBinDoc);
        // The nested multipart gets no children, so its generated body has no delimiter of its
        // own.
        aNested.EnableAttachChild(INETCORE_MSG_MULTIPART_ALTERNATIVE);
        aRoot.AttachChild(aText);
        aRoot.AttachChild(aBin);
        aRoot.AttachChild(aNested);
    }
};

TEST(MultipartGenerate, DelimitersAndChildren)
{
    MultipartFixture f;
    const std::string aText = generate(f.aRoot, 7);
    // Boundaries are generated, so the expected text takes them from the messages instead of
    // fixing them.
    const std::string b = f.aRoot.GetBoundary().GetBuffer();
    const std::string nb = f.aNested.GetBoundary().GetBuffer();
    // The line break before each delimiter belongs to the delimiter. The text part has no final
    // break, so a single CRLF follows "world". The base64 body, AAEC/w== for the bytes 00 01 02
    // FF, ends its own line first, hence two. The empty nested part goes straight from its blank
    // line to the break before the closing delimiter. Only the root carries MIME-Version.
    const std::string aExpected =
        "Subject: multi\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"" +
        b + "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n--" + b +
        "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
        "7bit\r\n\r\nhello\r\nworld\r\n--" +
        b +
        "\r\nContent-Disposition: attachment; filename=\"b.bin\"\r\nContent-Type: "
        "application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n\r\n--" +
        b + "\r\nContent-Type: multipart/alternative;\r\n boundary=\"" + nb +
        "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\r\n--" + b + "--\r\n";
    EXPECT_EQ(aText, aExpected);
    EXPECT_TRUE(f.aText.GetMIMEVersion().IsEmpty()); // cleared for a child
}

TEST(MultipartGenerate, BoundaryWithALineBreakIsReplaced)
{
    INetCoreMIMEMessage aRoot, aChild;
    inet::DmMemoryStream aDoc("x", 1);
    // A line break inside the quoted boundary would end the header line and let the rest pass as a
    // field of its own.
    aRoot.SetContentType("multipart/mixed; charset=x; boundary=\"a\r\nBcc: evil\"");
    aChild.SetContentType("text/plain");
    aChild.SetDocumentStream(&aDoc);
    ASSERT_TRUE(aRoot.AttachChild(aChild));
    const std::string aText = generate(aRoot);
    EXPECT_EQ(aText.find("\r\nBcc:"), std::string::npos) << aText;
    // The replacement starts with the prefix of generated boundaries; Search returns the position,
    // so 0 means at the very beginning.
    EXPECT_EQ(aRoot.GetBoundary().Search("------------=_4D48"), 0);
    // Only the boundary parameter is rewritten; the type and the charset parameter before it stay
    // as they were.
    EXPECT_EQ(aRoot.GetContentType(),
              "multipart/mixed; charset=x; boundary=\"" + aRoot.GetBoundary() + "\"");
    INetCoreMIMEMessage aBack;
    inet::DmMemoryStream aBackDoc;
    parse(aBack, aBackDoc, aText);
    // Finding the child again shows that the header and the delimiters in the body use the same
    // new boundary.
    EXPECT_EQ(aBack.GetChildCount(), 1u);
}

TEST(MultipartParse, CountsPartsAndKeepsBodyWhole)
{
    // Three delimiters open parts. Blanks after "--b" are allowed, but "--bX" is ordinary text of
    // the second part. The "--b" after the closing delimiter belongs to the epilogue and opens
    // nothing, so the count is 3 and not 4.
    const std::string aBody = "preamble\r\n--b\r\n\r\none\r\n--b  \r\nContent-Type: "
                              "text/html\r\n\r\n<p>two</p>\r\n--bX\r\nnot a delimiter\r\n--b\r\n"
                              "\r\nthree\r\n--b--\r\n--b\r\nepilogue\r\n";
    const std::string aText = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + aBody;
    for (const auto& aCuts : splits(aText))
    {
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        ASSERT_EQ(parse(aMsg, aDoc, aText, aCuts), INETCORESTREAM_STATUS_LOADPENDING);
        EXPECT_EQ(aMsg.GetChildCount(), 3u);
        // Parsing only counts the parts; it creates no child messages. GetChildCount therefore
        // says 3 while nothing is attached, and the parts come out through DetachChild.
        EXPECT_EQ(aMsg.GetAttachedChildCount(), 0u);
        EXPECT_EQ(aMsg.GetBoundary(), "b");
        // The document receives the raw body, including preamble, delimiters and epilogue, because
        // DetachChild later cuts the parts out of it.
        EXPECT_EQ(docText(aDoc), aBody);
    }
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    parse(aMsg, aDoc, aText);
    // The CRLF in front of a delimiter is not part of the text, so "one" ends without a break,
    // while the breaks around "--bX" remain.
    const char* const kParts[] = {"one", "<p>two</p>\r\n--bX\r\nnot a delimiter", "three"};
    for (unsigned long i = 0; i < 3; ++i)
    {
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        ASSERT_TRUE(aMsg.DetachChild(i, aPart)) << i;
        EXPECT_EQ(docText(aPartDoc), kParts[i]) << i;
        EXPECT_EQ(aPart.GetParent(), &aMsg);
    }
    INetCoreMIMEMessage aPart;
    inet::DmMemoryStream aPartDoc;
    aPart.SetDocumentStream(&aPartDoc);
    // Detaching fills the caller's message and leaves no child object behind, so GetChild still
    // has nothing to return.
    EXPECT_EQ(aMsg.GetChild(1), nullptr);
    // Index 3 is the first one past the end and 100 lies far beyond it; both are refused.
    EXPECT_FALSE(aMsg.DetachChild(3, aPart));
    EXPECT_FALSE(aMsg.DetachChild(100, aPart));
}

TEST(MultipartParse, PartsDetachInAnyOrderAndFollowTheDocument)
{
    const std::string aText = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nzero"
                              "\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n";
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    parse(aMsg, aDoc, aText);
    auto part = [&](unsigned long i)
    {
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        return aMsg.DetachChild(i, aPart) ? docText(aPartDoc) : std::string("<none>");
    };
    // Going backwards, repeating an index and asking for a missing part in between must not
    // disturb later lookups, so any position remembered from the previous call has to be handled
    // for all these orders.
    for (unsigned long i : {2ul, 0ul, 1ul, 2ul, 5ul, 1ul})
        EXPECT_EQ(part(i), i == 0 ? "zero" : i == 1 ? "one" : i == 2 ? "two" : "<none>") << i;

    // A different body in the same stream: the parts are looked up afresh.
    const std::string aOther = "--b\r\n\r\nfirst of a longer body\r\n--b\r\n\r\nsecond\r\n--b--";
    // Both steps are needed before writing: the old content must go, and the new body must start
    // at offset 0. The message itself is not parsed again, so only the document can tell that
    // there are now two parts and index 2 has none.
    aDoc.SetSize(0);
    aDoc.Seek(0);
    aDoc.Write(aOther.data(), aOther.size());
    EXPECT_EQ(part(1), "second");
    EXPECT_EQ(part(0), "first of a longer body");
    EXPECT_EQ(part(2), "<none>");
}

TEST(MultipartParse, LargePartsWithLongLinesDetachExactly)
{
    // Line lengths from 0 to 700 bytes, so that line ends and the 512-byte
    // cut fall on every position of the read chunks.
    std::string aBig;
    // The step of 37 modulo 701 mixes short and long lines: 0, 37, 74 and so on, then 2 at i = 19.
    // Every third line ends in a bare LF, which must come back as LF and not as CRLF.
    for (size_t i = 0; aBig.size() < 200000; ++i)
        aBig += std::string(i * 37 % 701, char('a' + i % 26)) + (i % 3 ? "\r\n" : "\n");
    // The end of the part tests near misses: a line that begins with two dashes but is no
    // delimiter, and a single dash directly before the line break of the real one.
    aBig += "--not-the-boundary\r\n-";
    const std::string aText =
        "Content-Type: multipart/mixed; boundary=\"xyz\"\r\n\r\n--xyz\r\n\r\n" + aBig +
        "\r\n--xyz\r\n\r\nsmall\r\n--xyz--\r\n";
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    // The second piece is a single byte, at offset 65536.
    parse(aMsg, aDoc, aText, {65536, 65537, 131072});
    ASSERT_EQ(aMsg.GetChildCount(), 2u);
    // The small part is fetched first, which means passing over the whole large one; the large
    // part then requires going back.
    for (unsigned long i : {1ul, 0ul})
    {
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        ASSERT_TRUE(aMsg.DetachChild(i, aPart));
        EXPECT_EQ(docText(aPartDoc), i == 0 ? aBig : std::string("small"));
    }
}

TEST(MultipartParse, RoundTripThroughGenerateParseDetach)
{
    MultipartFixture f;
    const std::string aText = generate(f.aRoot);
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    // The cuts are arbitrary positions, so the generated text does not arrive in one piece.
    parse(aMsg, aDoc, aText, {100, 333});
    EXPECT_EQ(aMsg.GetSubject(), "multi");
    EXPECT_EQ(aMsg.GetChildCount(), 3u);

    INetCoreMIMEMessage aPart0, aPart1, aPart2;
    inet::DmMemoryStream aDoc0, aDoc1, aDoc2;
    aPart0.SetDocumentStream(&aDoc0);
    aPart1.SetDocumentStream(&aDoc1);
    aPart2.SetDocumentStream(&aDoc2);
    ASSERT_TRUE(aMsg.DetachChild(0, aPart0));
    ASSERT_TRUE(aMsg.DetachChild(1, aPart1));
    ASSERT_TRUE(aMsg.DetachChild(2, aPart2));
    EXPECT_EQ(docText(aDoc0), "hello\r\nworld");
    // The bytes are decoded from base64 again, and the explicit length keeps the comparison from
    // stopping at the leading zero byte.
    EXPECT_EQ(docText(aDoc1), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(aPart1.GetContentDisposition(), "attachment; filename=\"b.bin\"");
    // The nested part is still recognised as a multipart from its header, although its empty body
    // gives it no parts.
    EXPECT_TRUE(aPart2.IsMultipart());
    EXPECT_EQ(aPart2.GetChildCount(), 0u);

    // The parsed container has no attached children: regenerating sends its
    // stored body unchanged.
    aDoc.Seek(0);
    const std::string aAgain = generate(aMsg);
    // Only the text from the first blank line on is compared, so differences between the two
    // headers do not matter here.
    EXPECT_EQ(aAgain.substr(aAgain.find("\r\n\r\n")), aText.substr(aText.find("\r\n\r\n")));
}

TEST(MultipartParse, PartLineBreaksSurviveARoundTrip)
{
    // The bodies show who owns a line break. "ends in a break\r\n" is followed by another CRLF
    // before the delimiter; only that one may be removed, so the body keeps its own. The last two
    // have nothing but breaks, or nothing at all, and must not be confused with each other.
    const std::string kBodies[] = {"ends in a break\r\n", "no break", "\r\n\r\n", ""};
    INetCoreMIMEMessage aRoot;
    aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
    INetCoreMIMEMessage aParts[4];
    inet::DmMemoryStream aDocs[4];
    for (int i = 0; i < 4; ++i)
    {
        aDocs[i].Write(kBodies[i].data(), kBodies[i].size());
        aParts[i].SetContentType("text/plain");
        aParts[i].SetDocumentStream(&aDocs[i]);
        ASSERT_TRUE(aRoot.AttachChild(aParts[i]));
    }
    const std::string aText = generate(aRoot);
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    parse(aMsg, aDoc, aText);
    ASSERT_EQ(aMsg.GetChildCount(), 4u);
    for (unsigned long i = 0; i < 4; ++i)
    {
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        ASSERT_TRUE(aMsg.DetachChild(i, aPart));
        EXPECT_EQ(docText(aPartDoc), kBodies[i]) << i;
    }
}

TEST(MultipartParse, DigestPartsDefaultToMessages)
{
    // The type is written in mixed case with a blank before the semicolon and must still be
    // recognised. The part starts with a blank line, so it has no header of its own, and "Subject:
    // inner" is already its body.
    const std::string aText = "Content-Type: Multipart/Digest ; boundary=d\r\n\r\n--d\r\n\r\n"
                              "Subject: inner\r\n\r\ninner body\r\n--d--\r\n";
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    parse(aMsg, aDoc, aText);
    EXPECT_EQ(aMsg.GetChildCount(), 1u);
    INetCoreMIMEMessage aPart;
    inet::DmMemoryStream aPartDoc;
    aPart.SetDocumentStream(&aPartDoc);
    ASSERT_TRUE(aMsg.DetachChild(0, aPart));
    // Parts of a digest default to message/rfc822 instead of text/plain. The detached part is
    // therefore itself a message holding one child, and a second DetachChild reaches the inner
    // one.
    EXPECT_EQ(aPart.GetContentType(), "message/rfc822");
    EXPECT_EQ(aPart.GetChildCount(), 1u);
    INetCoreMIMEMessage aInner;
    inet::DmMemoryStream aInnerDoc;
    aInner.SetDocumentStream(&aInnerDoc);
    // The inner message is taken from the document of the detached part, so aPartDoc must still
    // exist and hold that body.
    ASSERT_TRUE(aPart.DetachChild(0, aInner));
    EXPECT_EQ(aInner.GetSubject(), "inner");
    EXPECT_EQ(docText(aInnerDoc), "inner body");
}

TEST(BodyParse, Base64BodyIsDecodedAndItsEndStaysInside)
{
    // The lines decode to "abc", "def" and "g", 7 bytes. The padding in "Zw==" ends the data, so
    // the line after it must not reach the document.
    const std::string aText =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
        "Base64\r\n\r\nYWJj\r\nZGVm\r\nZw==\r\ntrailing junk\r\n";
    for (const auto& aCuts : splits(aText))
    {
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        // The end of the base64 data is an internal matter: the caller still gets the normal
        // status, even when more pieces follow the padding.
        EXPECT_EQ(parse(aMsg, aDoc, aText, aCuts), INETCORESTREAM_STATUS_LOADPENDING);
        EXPECT_EQ(docText(aDoc), "abcdefg");
        EXPECT_EQ(aMsg.GetDocumentSize(), 7u);
    }
}

TEST(BodyParse, QuotedPrintableLastLineIsKept)
{
    // The "=" before CRLF is a soft break, so "soft" and "break" are joined. The final "=" has no
    // line break after it, and it is kept as text together with its line. The splits also separate
    // "=" from its hex digits or its CRLF.
    const std::string aText =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\ncaf=C3=A9 soft=\r\nbreak\r\nlast line no break=";
    for (const auto& aCuts : splits(aText))
    {
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        parse(aMsg, aDoc, aText, aCuts);
        EXPECT_EQ(docText(aDoc), "caf\xC3\xA9 softbreak\r\nlast line no break=");
    }
}

TEST(BodyParse, NestedMessage)
{
    const std::string aText = "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: "
                              "text/plain\r\n\r\ninside\r\n";
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    parse(aMsg, aDoc, aText);
    // A message/rfc822 body counts as exactly one child, without any delimiter.
    EXPECT_EQ(aMsg.GetChildCount(), 1u);
    INetCoreMIMEMessage aInner;
    inet::DmMemoryStream aInnerDoc;
    aInner.SetDocumentStream(&aInnerDoc);
    ASSERT_TRUE(aMsg.DetachChild(0, aInner));
    EXPECT_EQ(aInner.GetSubject(), "inner");
    // No delimiter follows, so the final line break belongs to the inner body, unlike in a
    // multipart.
    EXPECT_EQ(docText(aInnerDoc), "inside\r\n");
}

TEST(Generate, ChildFailureIsAFailureNotAnEnd)
{
    inet::DmStream aBroken; // every read fails
    INetCoreMIMEMessage aRoot, aChild;
    aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
    aChild.SetContentType("application/octet-stream");
    aChild.SetDocumentStream(&aBroken);
    aRoot.AttachChild(aChild);
    // The caller owns the stream that CreateMessageStream returns, hence the delete below.
    INetCoreMIMEMessageStream* pStrm = aRoot.CreateMessageStream();
    pStrm->SetSourceMessage(&aRoot);
    int r = 0;
    // The failure arises in the stream of the child while the root is being read. It must come
    // through as an error, since an ordinary end would make a truncated message look complete.
    msgtest::readAll(*pStrm, 64, &r);
    EXPECT_EQ(r, INETCORESTREAM_STATUS_ERROR);
    delete pStrm;

    // A stream without a source message fails on the first read.
    INetCoreMIMEMessageStream aNoSource;
    char c;
    EXPECT_EQ(aNoSource.Read(&c, 1, nullptr), INETCORESTREAM_STATUS_ERROR);
}

TEST(News, FieldsGenerateAndParse)
{
    INetCoreNewsMessage aMsg;
    aMsg.SetFrom("a@b");
    aMsg.SetSubject("news");
    aMsg.SetNewsgroups("comp.test,misc.test");
    aMsg.SetOrganization("Org");
    // Path and Bytes are set here only to show that generation leaves them out; the parser below
    // does accept both.
    aMsg.SetPath("not.generated");
    aMsg.SetBytes("99");
    std::string aText = generate(aMsg);
    EXPECT_NE(aText.find("Newsgroups: comp.test,misc.test\r\n"), std::string::npos);
    EXPECT_NE(aText.find("Organization: Org\r\n"), std::string::npos);
    EXPECT_EQ(aText.find("Path:"), std::string::npos);
    EXPECT_EQ(aText.find("Bytes:"), std::string::npos);

    // Fields of news, MIME and plain mail are mixed on purpose of the test, so each one has to be
    // recognised wherever it stands in the header.
    const std::string aIn = "Path: a!b\r\nBytes: 12\r\nNewsgroups: x.y\r\nXref: h x.y:1\r\n"
                            "X-Newsreader: r\r\nContent-Type: text/plain\r\nSubject: s\r\n\r\nb";
    INetCoreNewsMessage aBack;
    inet::DmMemoryStream aDoc;
    parse(aBack, aDoc, aIn);
    EXPECT_EQ(aBack.GetPath(), "a!b");
    EXPECT_EQ(aBack.GetBytes(), "12");
    EXPECT_EQ(aBack.GetNewsgroups(), "x.y");
    EXPECT_EQ(aBack.GetXref(), "h x.y:1");
    EXPECT_EQ(aBack.GetXNewsreader(), "r");
    EXPECT_EQ(aBack.GetContentType(), "text/plain");
    EXPECT_EQ(aBack.GetSubject(), "s");
    EXPECT_EQ(docText(aDoc), "b");
}

// The number of parts the parser counts, and whether DetachChild finds
// each of them and no more: they agree on every input, at every split.
struct PartCase
{
    // The name goes into the trace of a failure, because the bodies are too long to print.
    const char* pName;
    std::string aBody;
    // This must equal the size of aPartTexts: the test uses each index below nParts to read an
    // expected text.
    unsigned nParts;
    std::vector<std::string> aPartTexts;
};

std::vector<PartCase> partCases()
{
    // The three runs put the delimiter text at offset 512, 700 and 511 of its line: exactly at the
    // 512-byte cut, well past it, and one byte before it.
    const std::string a512(512, 'a'), b700(700, 'b'), c511(511, 'c');
    return {
        // Delimiter text that starts a later piece of a long line opens no part.
        {"delimiter after 512 bytes",
         "--b\r\n\r\n" + a512 + "--b\r\nhidden\r\n--b\r\n\r\ntwo\r\n--b--",
         2,
         {a512 + "--b\r\nhidden", "two"}},
        // A close delimiter there does not end the part.
        {"close after 700 bytes",
         "--b\r\n\r\none\r\n" + b700 + "--b--\r\nmore\r\n--b\r\n\r\ntwo\r\n--b--",
         2,
         {"one\r\n" + b700 + "--b--\r\nmore", "two"}},
        // Delimiter text at the start of a piece after exactly 511 bytes.
        {"line of 511 bytes",
         "--b\r\n\r\n" + c511 + "--b\r\n--b\r\n\r\ntwo\r\n--b--",
         2,
         {c511 + "--b", "two"}},
        // A delimiter line too long to be one, trailing blanks and all.
        {"delimiter with 600 blanks",
         "--b\r\n\r\none\r\n--b" + std::string(600, ' ') + "\r\nstill one\r\n--b--",
         1,
         {"one\r\n--b" + std::string(600, ' ') + "\r\nstill one"}},
        // A last delimiter line without line break still counts.
        {"open delimiter at the end", "--b\r\n\r\none\r\n--b", 2, {"one", ""}},
        {"close delimiter at the end", "--b\r\n\r\none\r\n--b--", 1, {"one"}},
    };
}

TEST(MultipartParse, CounterAndDetachAgreeOnLongLines)
{
    for (const PartCase& c : partCases())
    {
        SCOPED_TRACE(c.pName);
        const std::string aText = "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + c.aBody;
        // The empty list stands for the text in one piece.
        std::vector<std::vector<size_t>> aSplits = {{}};
        // Each further entry has a single cut. The header takes 45 bytes, so the cut at 40 falls
        // just before the boundary value and the next one, at 137, lies beyond the header.
        for (size_t i = 40; i < aText.size(); i += 97)
            aSplits.push_back({i});
        for (const auto& aCuts : aSplits)
        {
            INetCoreMIMEMessage aMsg;
            inet::DmMemoryStream aDoc;
            parse(aMsg, aDoc, aText, aCuts);
            ASSERT_EQ(aMsg.GetChildCount(), c.nParts);
            // The loop runs one index past the last part, so DetachChild must also refuse what the
            // counter did not count.
            for (unsigned long i = 0; i <= c.nParts; ++i)
            {
                INetCoreMIMEMessage aPart;
                inet::DmMemoryStream aPartDoc;
                aPart.SetDocumentStream(&aPartDoc);
                ASSERT_EQ(aMsg.DetachChild(i, aPart), i < c.nParts) << i;
                if (i < c.nParts)
                {
                    EXPECT_EQ(docText(aPartDoc), c.aPartTexts[i]) << i;
                }
            }
        }
    }
}

TEST(MultipartParse, BoundaryIsTheParameterOfThatName)
{
    // Only a parameter whose full name is boundary counts, in any letter case and with blanks
    // around "=". A longer name such as xboundary does not match, nor does the same text inside a
    // quoted value, even after a semicolon there. Quotes are removed and \" becomes a plain quote;
    // text resembling an encoded word is not decoded. Without the parameter the result is empty.
    const struct
    {
        const char* pType;
        const char* pBoundary;
    } kCases[] = {
        {"multipart/mixed; boundary=abc", "abc"},
        {"multipart/mixed; BOUNDARY = \"a b\" ; x=1", "a b"},
        {"multipart/mixed; xboundary=wrong; boundary=right", "right"},
        {"multipart/mixed; title=\"boundary=wrong\"; boundary=right", "right"},
        {"multipart/mixed; title=\"a;boundary=wrong\"; boundary=\"r\\\"q\"", "r\"q"},
        {"multipart/mixed; boundary=\"=?x?=\"", "=?x?="},
        {"multipart/mixed; xboundary=wrong", ""},
        {"multipart/mixed", ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(INetCoreMIMEMessageStream::GetBoundaryFromContentType(c.pType), c.pBoundary)
            << c.pType;
}

// A second body parsed into the same message and document, of the same size
// and boundary: DetachChild finds the parts of the new body.
TEST(MultipartParse, NewParseForgetsThePartsOfTheOldBody)
{
    const std::string aFirst = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nAAAA"
                               "\r\n--b\r\n\r\nBB\r\n--b--";
    const std::string aSecond = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nC\r\n"
                                "--b\r\n\r\nDDDDD\r\n--b--";
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    auto part = [&](unsigned long i)
    {
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        return aMsg.DetachChild(i, aPart) ? docText(aPartDoc) : std::string("<none>");
    };
    parse(aMsg, aDoc, aFirst);
    EXPECT_EQ(part(1), "BB");
    // The same document object is emptied and reused, so neither its address nor its size reveals
    // the change.
    aDoc.SetSize(0);
    aDoc.Seek(0);
    parse(aMsg, aDoc, aSecond);
    // The header before the body is 45 bytes. Both bodies hold 6 bytes of part text, 4 + 2 and 1 +
    // 5, which makes them equally long, while the second part starts at a different offset.
    EXPECT_EQ(aDoc.GetSize(), aFirst.size() - 45);
    EXPECT_EQ(part(1), "DDDDD");
    EXPECT_EQ(part(0), "C");
}

// Parts without body, or without header and body, still get the default
// content type; so does a last header line without line break.
TEST(MultipartParse, EmptyPartsGetTheDefaultType)
{
    // The part text sits between the delimiter line and the CRLF of the closing delimiter. The
    // empty text has not even a blank line, "\r\n" is a blank line without a body, and the last
    // two are header lines whose only break belongs to the delimiter. A content type given in such
    // a line still wins over the default.
    const struct
    {
        const char* pType;
        std::string aPart;
        const char* pExpected;
    } kCases[] = {
        {"multipart/mixed", "", "text/plain; charset=us-ascii"},
        {"multipart/digest", "", "message/rfc822"},
        {"multipart/digest", "\r\n", "message/rfc822"},
        {"multipart/mixed", "Content-Type: image/png", "image/png"},
        {"multipart/mixed", "Subject: only a header", "text/plain; charset=us-ascii"},
    };
    for (const auto& c : kCases)
    {
        // The inner parentheses are needed: they join a literal to a std::string first, whereas
        // two plain character pointers cannot be added.
        SCOPED_TRACE(c.pType + (" / " + c.aPart));
        const std::string aText = std::string("Content-Type: ") + c.pType +
                                  "; boundary=b\r\n\r\n--b\r\n" + c.aPart + "\r\n--b--\r\n";
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        parse(aMsg, aDoc, aText);
        ASSERT_EQ(aMsg.GetChildCount(), 1u);
        INetCoreMIMEMessage aPart;
        inet::DmMemoryStream aPartDoc;
        aPart.SetDocumentStream(&aPartDoc);
        ASSERT_TRUE(aMsg.DetachChild(0, aPart));
        EXPECT_EQ(aPart.GetContentType(), c.pExpected);
        // Header text of the part must not end up in its body.
        EXPECT_EQ(aPartDoc.GetSize(), 0u);
    }
}

// A 7bit text body the generator makes quoted-printable goes out from the
// document's current position, as a 7bit body does; a body encoded because
// its content type asks for it starts at 0.
TEST(MIMEGenerate, BodyMadeQuotedPrintableStartsWhereA7bitBodyDoes)
{
    const std::string aDocText = "SKIPPED caf\xC3\xA9\r\n";
    // The first type promises US-ASCII, so the two bytes of "é" turn a 7bit body into
    // quoted-printable and the text before the position is left out. The other two ask for their
    // encoding by type, and the whole document is sent.
    const struct
    {
        const char* pType;
        const char* pEncoding;
        std::string aBody;
    } kCases[] = {
        {"text/plain; charset=us-ascii", "quoted-printable", "caf\xC3\xA9\r\n"},
        {"text/plain; charset=utf-8", "quoted-printable", aDocText},
        {"application/octet-stream", "base64", aDocText},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.pType);
        inet::DmMemoryStream aDoc(aDocText.data(), aDocText.size());
        // "SKIPPED " is 8 bytes long, so the position is now at the "c" of "café".
        aDoc.Seek(8);
        INetCoreMIMEMessage aMsg;
        aMsg.SetContentType(c.pType);
        aMsg.SetDocumentStream(&aDoc);
        const std::string aText = generate(aMsg);
        EXPECT_EQ(aMsg.GetContentTransferEncoding(), c.pEncoding);
        INetCoreMIMEMessage aBack;
        inet::DmMemoryStream aBackDoc;
        parse(aBack, aBackDoc, aText);
        EXPECT_EQ(docText(aBackDoc), c.aBody);
    }
}

} // namespace
