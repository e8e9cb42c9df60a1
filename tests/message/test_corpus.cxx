// The corpus made by Python's email package (corpus/make_corpus.py), parsed by
// the library and by the GMime reference program: same fields, same part
// tree, same decoded part bytes. Then regenerated (as parsed, and rebuilt from
// the detached parts) and parsed again by both.
#include "msgtest.hxx"

#include <inet/message/inetmime.hxx>

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using msgtest::generate;

namespace
{

::testing::Environment* const g_pEnv =
    ::testing::AddGlobalTestEnvironment(new msgtest::Utf8Environment);

// Rows for the "H" lines of dumpFields. Dumps are compared as whole strings, so the spelling and
// order of these names have to match what the reference program prints. MIME-Version has its own
// getter and is printed after them.
const struct
{
    const char* pName;
    unsigned nIndex;
} kFields[] = {
    {"From", INETCORE_MSG_RFC822_FROM},
    {"To", INETCORE_MSG_RFC822_TO},
    {"CC", INETCORE_MSG_RFC822_CC},
    {"BCC", INETCORE_MSG_RFC822_BCC},
    {"Subject", INETCORE_MSG_RFC822_SUBJECT},
    {"Date", INETCORE_MSG_RFC822_DATE},
    {"Message-ID", INETCORE_MSG_RFC822_MESSAGE_ID},
    {"In-Reply-To", INETCORE_MSG_RFC822_IN_REPLY_TO},
    {"References", INETCORE_MSG_RFC822_REFERENCES},
    {"Reply-To", INETCORE_MSG_RFC822_REPLY_TO},
    {"Sender", INETCORE_MSG_RFC822_SENDER},
    {"Keywords", INETCORE_MSG_RFC822_KEYWORDS},
    {"Comments", INETCORE_MSG_RFC822_COMMENTS},
    {"X-Mailer", INETCORE_MSG_RFC822_X_MAILER},
    {"X-Priority", INETCORE_MSG_RFC822_X_PRIORITY},
    {"Received", INETCORE_MSG_RFC822_RECEIVED},
    {"Return-Path", INETCORE_MSG_RFC822_RETURN_PATH},
};

// Fields of a single part, printed by dumpPart as "C" lines. The indices are for GetMIMEField and
// must not be passed to GetField, which takes those of kFields.
const struct
{
    const char* pName;
    unsigned nIndex;
} kContentFields[] = {
    {"Content-Type", INETCORE_MSG_MIME_CONTENT_TYPE},
    {"Content-Transfer-Encoding", INETCORE_MSG_MIME_CONTENT_TRANSFER_ENCODING},
    {"Content-Disposition", INETCORE_MSG_MIME_CONTENT_DISPOSITION},
    {"Content-Description", INETCORE_MSG_MIME_CONTENT_DESCRIPTION},
    {"Content-ID", INETCORE_MSG_MIME_CONTENT_ID},
};

// A file that cannot be opened gives an empty string, just like an empty file. Binary mode keeps
// CR LF as stored, which part sizes and hashes depend on.
std::string readFile(const std::string& rPath)
{
    std::string aOut;
    std::FILE* f = std::fopen(rPath.c_str(), "rb");
    if (!f)
        return aOut;
    char aBuf[8192];
    size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, f)) > 0)
        aOut.append(aBuf, n);
    std::fclose(f);
    return aOut;
}

bool writeFile(const std::string& rPath, const std::string& rText)
{
    std::FILE* f = std::fopen(rPath.c_str(), "wb");
    if (!f)
        return false;
    bool bOk = std::fwrite(rText.data(), 1, rText.size(), f) == rText.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may only be written, and fail, at that point.
    return std::fclose(f) == 0 && bOk;
}

std::string run(const std::string& rCmd)
{
    std::FILE* p = popen(rCmd.c_str(), "r");
    if (!p)
        return "cannot run " + rCmd;
    std::string aOut;
    char aBuf[4096];
    size_t n;
    // Read to the end before pclose, which waits for the command: one that is still writing into a
    // full pipe could not finish.
    while ((n = std::fread(aBuf, 1, sizeof aBuf, p)) > 0)
        aOut.append(aBuf, n);
    EXPECT_EQ(pclose(p), 0) << rCmd;
    return aOut;
}

// What Python's email package sees in a file (reference/email_ref.py).
std::string pythonDump(const std::string& rPath)
{
    return run(std::string("python3 '") + INET_EMAIL_REF + "' dump '" + rPath + "'");
}

// Works like run, but a failed start gives a fixed text. That text can never equal a library dump,
// which begins with "M 1".
std::string referenceDump(const std::string& rPath)
{
    std::string aCmd = std::string(INET_GMIME_DUMP) + " '" + rPath + "'";
    std::FILE* p = popen(aCmd.c_str(), "r");
    if (!p)
        return "cannot run reference";
    std::string aOut;
    char aBuf[4096];
    size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, p)) > 0)
        aOut.append(aBuf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << aCmd;
    return aOut;
}

// Cuts at the first ';', trims blanks and tabs, then lowers the case: "Text/Plain ; charset=x"
// gives "text/plain". An empty field gives an empty string.
std::string lowerMediaType(const inet::String& rType)
{
    std::string s(rType.GetBuffer());
    s = s.substr(0, s.find(';'));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    s = b == std::string::npos ? std::string() : s.substr(b);
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The result of findParameter is dropped, so a missing parameter and an empty one both come back
// as an empty string. dumpPart relies on this for its fallback from one name to the other.
std::string parameter(const inet::String& rField, const char* pName)
{
    std::string aOut;
    INetMIME::findParameter(std::string(rField.GetBuffer(), rField.Len()), pName, aOut);
    return aOut;
}

void dumpFields(const INetCoreMIMEMessage& r, std::ostringstream& rOut)
{
    for (const auto& f : kFields)
        if (!r.GetField(f.nIndex).IsEmpty())
            rOut << "H " << f.pName << ": " << r.GetField(f.nIndex).GetBuffer() << "\n";
    if (!r.GetMIMEVersion().IsEmpty())
        rOut << "H MIME-Version: " << r.GetMIMEVersion().GetBuffer() << "\n";
}

// A parsed tree kept alive for regeneration: each node owns its document.
struct Node
{
    std::unique_ptr<INetCoreMIMEMessage> pMsg{new INetCoreMIMEMessage};
    std::unique_ptr<inet::DmMemoryStream> pDoc{new inet::DmMemoryStream};
    // Filled by dumpPart and attached to pMsg by attachTree. A message refers to its attached
    // children and its stream by address, so the whole tree has to stay alive until generation is
    // done.
    std::vector<std::unique_ptr<Node>> aChildren;
};

// Text bytes with every line break made CR LF (the canonical form a
// generator may produce).
std::string canonicalText(const std::string& r)
{
    std::string aOut;
    for (size_t i = 0; i < r.size(); ++i)
    {
        if (r[i] == '\r' || r[i] == '\n')
        {
            aOut += "\r\n";
            // Takes CR LF as one break; without the skip its LF would add a second one.
            // "a\rb\r\nc\n" becomes "a\r\nb\r\nc\r\n".
            if (r[i] == '\r' && i + 1 < r.size() && r[i + 1] == '\n')
                ++i;
        }
        else
            aOut += r[i];
    }
    return aOut;
}

// Read by dumpPart. Only the rebuild test turns it on, while it compares two library dumps; the
// reference programs are compared with the bytes as they are.
bool g_bCanonicalText = false;

// Prints one part and, for a container, also builds the tree: each child is detached into a new
// Node, dumped recursively and kept in aChildren. Dump a Node only once, as a second pass would
// append its children again.
void dumpPart(Node& rNode, const std::string& rPath, std::ostringstream& rOut, int nDepth)
{
    INetCoreMIMEMessage& r = *rNode.pMsg;
    rOut << "P " << rPath << " " << lowerMediaType(r.GetContentType());
    const bool bContainer = r.IsContainer();
    if (bContainer)
        rOut << " - - -\n";
    else
    {
        // The disposition's filename wins over the content type's name. A part with neither prints
        // "-", which keeps the number of columns fixed.
        std::string aName = parameter(r.GetContentDisposition(), "filename");
        if (aName.empty())
            aName = parameter(r.GetContentType(), "name");
        std::string aBytes(static_cast<const char*>(rNode.pDoc->GetData()), rNode.pDoc->GetSize());
        if (g_bCanonicalText && lowerMediaType(r.GetContentType()).rfind("text/", 0) == 0)
            aBytes = canonicalText(aBytes);
        // Each byte is xored in and the product wraps at 64 bits. Start value, multiplier and this
        // order must agree with the programs compared against, or every leaf line differs. An
        // empty part prints the start value itself.
        unsigned long long nHash = 1469598103934665603ULL;
        for (unsigned char c : aBytes)
        {
            nHash ^= c;
            nHash *= 1099511628211ULL;
        }
        char aHash[32];
        std::snprintf(aHash, sizeof aHash, "%016llx", nHash);
        rOut << " " << (aName.empty() ? "-" : aName) << " " << aBytes.size() << " " << aHash
             << "\n";
    }
    for (const auto& f : kContentFields)
        if (!r.GetMIMEField(f.nIndex).IsEmpty())
            rOut << "C " << f.pName << ": " << r.GetMIMEField(f.nIndex).GetBuffer() << "\n";
    // Bounds the recursion. The root has depth 0, so containers down to depth 8 are opened; one at
    // depth 9 is still printed, but its children are neither dumped nor available to attachTree.
    if (!bContainer || nDepth > 8)
        return;
    for (unsigned long i = 0; i < r.GetChildCount(); ++i)
    {
        std::unique_ptr<Node> pChild(new Node);
        // Set before the detach, so that the part's body lands in the stream which the nested
        // dumpPart call measures and hashes.
        pChild->pMsg->SetDocumentStream(pChild->pDoc.get());
        // A failure becomes a line of the dump, so it shows up as a difference instead of as a
        // part that is silently missing.
        if (!r.DetachChild(i, *pChild->pMsg))
        {
            rOut << "detach failed " << rPath << "." << i + 1 << "\n";
            break;
        }
        const std::string aSub = rPath + "." + std::to_string(i + 1);
        // Only the child of an encapsulated message has mail header fields of its own to show. It
        // gets an "M" line and "H" lines, as libraryDump gives the root; parts of a multipart get
        // none.
        if (r.IsMessage())
        {
            rOut << "M " << aSub << "\n";
            dumpFields(*pChild->pMsg, rOut);
        }
        dumpPart(*pChild, aSub, rOut, nDepth + 1);
        rNode.aChildren.push_back(std::move(pChild));
    }
}

// Parses rText into rRoot and returns the dump in the reference's format.
std::string libraryDump(const std::string& rText, Node& rRoot)
{
    rRoot.pMsg->SetDocumentStream(rRoot.pDoc.get());
    {
        // The inner block destroys the parser stream before the message is dumped.
        std::unique_ptr<INetCoreMIMEMessageStream> pStrm(rRoot.pMsg->CreateMessageStream());
        pStrm->SetTargetMessage(rRoot.pMsg.get());
        // Pieces of varying size, as a network would deliver them.
        size_t nPos = 0, nStep = 1;
        // The sizes run 1, 4, 13, 40, 121, 364, 72 and so on: 364 * 3 % 1021 + 1 is 72. They stay
        // within 1 to 1021, so breaks and delimiters get split at many different places. An empty
        // text causes no Write at all.
        while (nPos < rText.size())
        {
            size_t n = std::min(nStep, rText.size() - nPos);
            EXPECT_EQ(
                static_cast<INetCoreOStream*>(pStrm.get())->Write(rText.data() + nPos, n, nullptr),
                INETCORESTREAM_STATUS_LOADPENDING);
            nPos += n;
            nStep = nStep * 3 % 1021 + 1;
        }
    }
    std::ostringstream aOut;
    aOut << "M 1\n";
    dumpFields(*rRoot.pMsg, aOut);
    dumpPart(rRoot, "1", aOut, 0);
    return aOut.str();
}

// Attaches the detached parts again so the tree generates from its parts.
void attachTree(Node& rNode)
{
    for (auto& pChild : rNode.aChildren)
    {
        // Grandchildren go in first, so a child is complete when its parent takes it. Run this
        // once per tree, since a child that is already attached is refused.
        attachTree(*pChild);
        // Parsing left the stream at its end, and generation reads on from the current position.
        // The root's own stream is rewound by the callers.
        pChild->pDoc->Seek(0);
        EXPECT_TRUE(rNode.pMsg->AttachChild(*pChild->pMsg));
    }
}

// Drops the lines a generator does not reproduce: parsed-only fields, and in
// a rebuilt tree the encodings and MIME-Version, which generation chooses.
std::string filtered(const std::string& rDump, bool bRebuilt)
{
    std::istringstream aIn(rDump);
    std::string aLine, aOut;
    while (std::getline(aIn, aLine))
    {
        if (aLine.rfind("H Received:", 0) == 0 || aLine.rfind("H Return-Path:", 0) == 0)
            continue;
        // With one "P" line so far, find and rfind give the same position, so the encoding of the
        // root part is dropped in either mode. From the second "P" line on the positions differ,
        // and the encodings of inner parts are kept unless the tree was rebuilt.
        if (aLine.rfind("C Content-Transfer-Encoding:", 0) == 0 &&
            (bRebuilt || aOut.find("\nP ") == aOut.rfind("\nP ")))
            continue;
        if (bRebuilt && aLine.rfind("H MIME-Version:", 0) == 0)
            continue;
        // The break goes in front, so that even the first line can be found as "\nP " above.
        aOut += "\n" + aLine;
    }
    return aOut;
}

std::vector<std::string> emlFiles(const char* pDir)
{
    std::vector<std::string> aFiles;
    // A directory that cannot be opened gives an empty list. The files come in directory order,
    // which is enough because each one is tested on its own.
    if (DIR* d = opendir(pDir))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0)
                aFiles.push_back(std::string(pDir) + "/" + n);
        }
        closedir(d);
    }
    return aFiles;
}

std::vector<std::string> corpusFiles()
{
    return emlFiles(INET_MESSAGE_CORPUS);
}

// The lines of a dump that begin with one of the tags.
std::string linesTagged(const std::string& rDump, const std::string& rTags)
{
    std::istringstream aIn(rDump);
    std::string aLine, aOut;
    while (std::getline(aIn, aLine))
        if (!aLine.empty() && rTags.find(aLine[0]) != std::string::npos)
            aOut += aLine + "\n";
    return aOut;
}

TEST(Corpus, SameViewAsTheReference)
{
    const std::vector<std::string> aFiles = corpusFiles();
    // Without a minimum count, an empty or misplaced corpus directory would let the loop pass
    // without testing anything.
    ASSERT_GE(aFiles.size(), 9u);
    for (const std::string& rPath : aFiles)
    {
        SCOPED_TRACE(rPath);
        Node aRoot;
        const std::string aDump = libraryDump(readFile(rPath), aRoot);
        EXPECT_EQ(aDump, referenceDump(rPath));
    }
}

TEST(Corpus, RegeneratedAsParsedReadsTheSame)
{
    for (const std::string& rPath : corpusFiles())
    {
        SCOPED_TRACE(rPath);
        Node aRoot;
        const std::string aDump = libraryDump(readFile(rPath), aRoot);
        // The dump detached the children but nothing attached them again, so the root is generated
        // from its stored body, read from the start.
        aRoot.pDoc->Seek(0);
        const std::string aText = generate(*aRoot.pMsg);
        Node aAgain;
        const std::string aDumpAgain = libraryDump(aText, aAgain);
        EXPECT_EQ(filtered(aDumpAgain, false), filtered(aDump, false));
        const std::string aTmp =
            ::testing::TempDir() + "/regen_parsed." + std::to_string(getpid()) + ".eml";
        ASSERT_TRUE(writeFile(aTmp, aText));
        // Both readers get the same regenerated text here, so the dumps are compared unfiltered.
        EXPECT_EQ(referenceDump(aTmp), aDumpAgain);
    }
}

TEST(Corpus, RebuiltFromPartsReadsTheSame)
{
    for (const std::string& rPath : corpusFiles())
    {
        SCOPED_TRACE(rPath);
        // Text parts may come back with their line breaks made CR LF.
        g_bCanonicalText = true;
        Node aRoot;
        const std::string aDump = libraryDump(readFile(rPath), aRoot);
        attachTree(aRoot);
        aRoot.pDoc->Seek(0);
        const std::string aText = generate(*aRoot.pMsg, 1000);
        Node aCanonical;
        EXPECT_EQ(filtered(libraryDump(aText, aCanonical), true), filtered(aDump, true));
        // Switched off before the text is parsed again, because the reference hashes unchanged
        // bytes. Only EXPECT checks stand between the two assignments, so no early return can
        // leave the flag on for later tests.
        g_bCanonicalText = false;
        Node aAgain;
        const std::string aDumpAgain = libraryDump(aText, aAgain);
        const std::string aTmp =
            ::testing::TempDir() + "/regen_rebuilt." + std::to_string(getpid()) + ".eml";
        ASSERT_TRUE(writeFile(aTmp, aText));
        EXPECT_EQ(referenceDump(aTmp), aDumpAgain);
    }
}

// Small messages that other readers take apart differently from a careless
// parser (delimiter text inside long lines, look-alike boundary parameters,
// parts without body, RFC 2231 file names): the library sees the parts,
// types and file names that GMime and Python see. The content fields are
// left out: the library holds RFC 2231 parameters decoded.
TEST(Fixtures, SamePartsAsGMimeAndPython)
{
    const std::vector<std::string> aFiles = emlFiles(INET_MESSAGE_FIXTURES);
    ASSERT_GE(aFiles.size(), 5u);
    for (const std::string& rPath : aFiles)
    {
        SCOPED_TRACE(rPath);
        Node aRoot;
        const std::string aDump = libraryDump(readFile(rPath), aRoot);
        EXPECT_EQ(linesTagged(aDump, "MHP"), linesTagged(referenceDump(rPath), "MHP"));
        EXPECT_EQ(linesTagged(aDump, "P"), linesTagged(pythonDump(rPath), "P"));
    }
}

// A message whose every part is made by the library.
struct Built
{
    // The messages point into the two streams and the root points to both parts, so all of them
    // share one lifetime.
    INetCoreMIMEMessage aRoot, aText, aFile;
    inet::DmMemoryStream aTextDoc, aFileDoc;
};

// An ASSERT in here returns from this function only; the calling test is marked as failed but goes
// on.
void build(Built& b, const char* pBoundary)
{
    b.aRoot.SetFrom("\"J\xC3\xB6rg M\xC3\xBCller\"<joerg@example.org>");
    b.aRoot.SetTo("Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m <zoe@example.net>, \"Doe, John\" "
                  "<jd@example.com>");
    // The literal is split before the "e", which would otherwise be read as another digit of the
    // \x9F escape. The 1500 letters without a blank cannot fit a line of 998 octets.
    b.aRoot.SetSubject(inet::String(("Gr\xC3\xBC\xC3\x9F"
                                     "e " +
                                     std::string(1500, 'x'))
                                        .c_str()));
    ASSERT_TRUE(b.aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
    if (pBoundary)
    {
        // The boundary is held twice, as a value and as a parameter of the content type. Both are
        // replaced together so that the header announces the delimiter actually written.
        b.aRoot.SetBoundary(pBoundary);
        b.aRoot.SetContentType(
            inet::String((std::string("multipart/mixed; boundary=\"") + pBoundary + "\"").c_str()));
    }
    b.aTextDoc.Write("hello\r\n", 7);
    b.aText.SetContentType("text/plain; charset=us-ascii");
    b.aText.SetDocumentStream(&b.aTextDoc);
    b.aFileDoc.Write("%PDF-1.4\n", 9);
    // A long Cyrillic name needs RFC 2231 sections.
    std::string aLong;
    // Each round adds 12 bytes of letters and a blank. Percent-encoded that is 39 characters, so
    // 12 rounds make 468.
    for (int i = 0; i < 12; ++i)
        aLong += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
    b.aFile.SetContentType(inet::String(("application/pdf; name=\"" + aLong + ".pdf\"").c_str()));
    b.aFile.SetContentDisposition("attachment; filename=\"R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr "
                                  "Zo\xC3\xAB.pdf\"");
    b.aFile.SetDocumentStream(&b.aFileDoc);
    // The order of attaching gives the part numbers the test looks for: 1.1 for the text and 1.2
    // for the file.
    ASSERT_TRUE(b.aRoot.AttachChild(b.aText));
    ASSERT_TRUE(b.aRoot.AttachChild(b.aFile));
}

// Library to Python and GMime: display names before <addr>, a non-ASCII file
// name (RFC 2231), a boundary that looks like an encoded word, and a word too
// long for any line.
TEST(Generated, NamesAndFileNamesReadByPythonAndGMime)
{
    // The cast gives all three elements one type, which the braced list needs. A null pointer
    // keeps the boundary that EnableAttachChild made.
    for (const char* pBoundary :
         {static_cast<const char*>(nullptr), "=?x?=", "----=_Part_=?abc?=_0"})
    {
        SCOPED_TRACE(pBoundary ? pBoundary : "fresh boundary");
        Built b;
        build(b, pBoundary);
        const std::string aText = generate(b.aRoot);
        const std::string aTmp =
            ::testing::TempDir() + "/generated_names." + std::to_string(getpid()) + ".eml";
        ASSERT_TRUE(writeFile(aTmp, aText));
        const std::string aPython = pythonDump(aTmp);
        EXPECT_NE(aPython.find("A From: J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>\n"),
                  std::string::npos)
            << aPython;
        EXPECT_NE(aPython.find("A To: Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m <zoe@example.net>\n"
                               "A To: Doe, John <jd@example.com>\n"),
                  std::string::npos)
            << aPython;
        // The 9 is the body size, and the blank after it keeps a longer number such as 90 from
        // matching.
        EXPECT_NE(
            aPython.find("P 1.2 application/pdf R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr Zo\xC3\xAB.pdf 9 "),
            std::string::npos)
            << aPython;
        EXPECT_NE(aPython.find("P 1.1 text/plain - 7 "), std::string::npos) << aPython;
        // Every line fits 998 octets.
        const std::string aLongest = linesTagged(aPython, "L");
        // Guards the substr and stoul calls below, which throw on an empty string.
        ASSERT_FALSE(aLongest.empty());
        EXPECT_LE(std::stoul(aLongest.substr(2)), 998u) << aLongest;
        // GMime sees the same parts and names.
        EXPECT_EQ(linesTagged(referenceDump(aTmp), "P"), linesTagged(aPython, "P"));
        // The Cyrillic name, as Python reads it from the content type.
        Node aAgain;
        const std::string aDump = libraryDump(aText, aAgain);
        EXPECT_EQ(linesTagged(aDump, "P"), linesTagged(aPython, "P"));
        ASSERT_EQ(aAgain.aChildren.size(), 2u);
        // The "P" lines show the disposition's filename for this part, so the long name of the
        // content type needs a check of its own.
        EXPECT_EQ(parameter(aAgain.aChildren[1]->pMsg->GetContentType(), "name"),
                  parameter(b.aFile.GetContentType(), "name"));
        EXPECT_EQ(std::string(aAgain.pMsg->GetSubject().GetBuffer()),
                  std::string(b.aRoot.GetSubject().GetBuffer()));
    }
}

// Python to the library and back: the names Python wrote are read, and the
// message the library makes of them again reads the same in Python.
TEST(Generated, PythonNamesRoundTrip)
{
    const std::string aTmp =
        ::testing::TempDir() + "/python_names." + std::to_string(getpid()) + ".eml";
    run(std::string("python3 '") + INET_EMAIL_REF + "' make '" + aTmp + "'");
    const std::string aPython = pythonDump(aTmp);
    Node aRoot;
    const std::string aDump = libraryDump(readFile(aTmp), aRoot);
    EXPECT_EQ(linesTagged(aDump, "P"), linesTagged(aPython, "P"));
    EXPECT_EQ(std::string(aRoot.pMsg->GetFrom().GetBuffer()),
              "J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>");
    ASSERT_EQ(aRoot.aChildren.size(), 2u);
    EXPECT_EQ(parameter(aRoot.aChildren[1]->pMsg->GetContentDisposition(), "filename"),
              "R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr Zo\xC3\xAB.pdf");

    attachTree(aRoot);
    aRoot.pDoc->Seek(0);
    const std::string aText = generate(*aRoot.pMsg);
    const std::string aAgain =
        ::testing::TempDir() + "/python_names_again." + std::to_string(getpid()) + ".eml";
    ASSERT_TRUE(writeFile(aAgain, aText));
    const std::string aPythonAgain = pythonDump(aAgain);
    // Addresses, part types, names, sizes and hashes have to survive the round trip. The "L" line
    // is not compared, as folding may differ between the two writers.
    EXPECT_EQ(linesTagged(aPythonAgain, "A"), linesTagged(aPython, "A"));
    EXPECT_EQ(linesTagged(aPythonAgain, "P"), linesTagged(aPython, "P"));
}

} // namespace
