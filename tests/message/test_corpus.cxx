// The corpus made by Python's email package (corpus/make_corpus.py), parsed by
// the library and by the GMime reference program: same fields, same part
// tree, same decoded part bytes. Then regenerated (as parsed, and rebuilt from
// the detached parts) and parsed again by both.
#include "msgtest.hxx"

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
    return std::fclose(f) == 0 && bOk;
}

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

std::string parameter(const inet::String& rField, const char* pName)
{
    std::string s(rField.GetBuffer());
    std::string aLower = s;
    for (char& c : aLower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string aKey = std::string(pName) + "=";
    size_t p = aLower.find(aKey);
    if (p == std::string::npos)
        return std::string();
    size_t v = p + aKey.size();
    if (v < s.size() && s[v] == '"')
        return s.substr(v + 1, s.find('"', v + 1) - v - 1);
    return s.substr(v,
                    s.find(';', v) == std::string::npos ? std::string::npos : s.find(';', v) - v);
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
            if (r[i] == '\r' && i + 1 < r.size() && r[i + 1] == '\n')
                ++i;
        }
        else
            aOut += r[i];
    }
    return aOut;
}

bool g_bCanonicalText = false;

void dumpPart(Node& rNode, const std::string& rPath, std::ostringstream& rOut, int nDepth)
{
    INetCoreMIMEMessage& r = *rNode.pMsg;
    rOut << "P " << rPath << " " << lowerMediaType(r.GetContentType());
    const bool bContainer = r.IsContainer();
    if (bContainer)
        rOut << " - - -\n";
    else
    {
        std::string aName = parameter(r.GetContentDisposition(), "filename");
        if (aName.empty())
            aName = parameter(r.GetContentType(), "name");
        std::string aBytes(static_cast<const char*>(rNode.pDoc->GetData()), rNode.pDoc->GetSize());
        if (g_bCanonicalText && lowerMediaType(r.GetContentType()).rfind("text/", 0) == 0)
            aBytes = canonicalText(aBytes);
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
    if (!bContainer || nDepth > 8)
        return;
    for (unsigned long i = 0; i < r.GetChildCount(); ++i)
    {
        std::unique_ptr<Node> pChild(new Node);
        pChild->pMsg->SetDocumentStream(pChild->pDoc.get());
        if (!r.DetachChild(i, *pChild->pMsg))
        {
            rOut << "detach failed " << rPath << "." << i + 1 << "\n";
            break;
        }
        const std::string aSub = rPath + "." + std::to_string(i + 1);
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
        std::unique_ptr<INetCoreMIMEMessageStream> pStrm(rRoot.pMsg->CreateMessageStream());
        pStrm->SetTargetMessage(rRoot.pMsg.get());
        // Pieces of varying size, as a network would deliver them.
        size_t nPos = 0, nStep = 1;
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
        attachTree(*pChild);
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
        if (aLine.rfind("C Content-Transfer-Encoding:", 0) == 0 &&
            (bRebuilt || aOut.find("\nP ") == aOut.rfind("\nP ")))
            continue;
        if (bRebuilt && aLine.rfind("H MIME-Version:", 0) == 0)
            continue;
        aOut += "\n" + aLine;
    }
    return aOut;
}

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> aFiles;
    if (DIR* d = opendir(INET_MESSAGE_CORPUS))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0)
                aFiles.push_back(std::string(INET_MESSAGE_CORPUS) + "/" + n);
        }
        closedir(d);
    }
    return aFiles;
}

TEST(Corpus, SameViewAsTheReference)
{
    const std::vector<std::string> aFiles = corpusFiles();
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
        aRoot.pDoc->Seek(0);
        const std::string aText = generate(*aRoot.pMsg);
        Node aAgain;
        const std::string aDumpAgain = libraryDump(aText, aAgain);
        EXPECT_EQ(filtered(aDumpAgain, false), filtered(aDump, false));
        const std::string aTmp = ::testing::TempDir() + "/regen_parsed.eml";
        ASSERT_TRUE(writeFile(aTmp, aText));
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
        g_bCanonicalText = false;
        Node aAgain;
        const std::string aDumpAgain = libraryDump(aText, aAgain);
        const std::string aTmp = ::testing::TempDir() + "/regen_rebuilt.eml";
        ASSERT_TRUE(writeFile(aTmp, aText));
        EXPECT_EQ(referenceDump(aTmp), aDumpAgain);
    }
}

} // namespace
