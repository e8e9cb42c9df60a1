// Reads a newsgroup: selects it and prints "NUMBER<TAB>SUBJECT" for its last
// articles (at most COUNT, 10 unless given).
//
//   nntp_read HOST PORT GROUP [COUNT]
#include <inet/inet.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// One instance serves all commands in turn, so its text must be read before the next command's
// reply overwrites it.
struct Reply
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
};

// Progress reports and overview entries leave bDone alone, so step goes on waiting until the
// command's own reply arrives.
int onReply(inet::INetCoreNNTPConnection*, int nCode, inet::String* pText, void* pData)
{
    if (nCode == inet::LINE_RESOLVING || nCode == inet::LINE_CONNECTING)
        return 0;
    if (nCode == -7)
    {
        // One overview line of XOVER: the third argument is the entry, its
        // fields tab-separated with the subject first.
        auto* pEntry = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        std::string aFields(pEntry->m_aFields.GetBuffer(), pEntry->m_aFields.Len());
        std::printf("%u\t%s\n", pEntry->m_nNumber, aFields.substr(0, aFields.find('\t')).c_str());
        return 0;
    }
    auto* pReply = static_cast<Reply*>(pData);
    pReply->nCode = nCode;
    // A null text becomes an empty one, so nothing of an earlier reply stays behind.
    pReply->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    pReply->bDone = true;
    return 0;
}

// Waits for the started command; true when the reply is of class nClass
// (2 for 2xx).
bool step(const char* pWhat, bool bStarted, Reply& rReply, int nClass)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "nntp_read: %s could not be started\n", pWhat);
        return false;
    }
    rReply.bDone = false;
    if (!inet::Application::RunUntil([&] { return rReply.bDone; }, 60000))
    {
        std::fprintf(stderr, "nntp_read: %s: no answer in 60 s\n", pWhat);
        return false;
    }
    // Integer division leaves the class: 200 and 211 both give 2, while 411 gives 4 and fails.
    if (rReply.nCode / 100 == nClass)
        return true;
    std::fprintf(stderr, "nntp_read: %s: %s%s\n", pWhat,
                 inet::describe(inet::CodeFamily::Nntp, rReply.nCode), rReply.aText.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
    {
        std::fprintf(stderr, "usage: nntp_read HOST PORT GROUP [COUNT]\n");
        return 2;
    }
    const auto nPort = static_cast<unsigned short>(std::atoi(argv[2]));
    const unsigned long nCount = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 10;

    inet::INetModule_Impl* pModule = INetModuleInitialize();
    if (!pModule)
        return 1;
    pModule->acquire();

    bool bRead = false;
    {
        inet::ORef<inet::INetCoreNNTPConnection> xConnection(new inet::INetCoreNNTPConnection);
        Reply aReply;
        // Each command is started while step's arguments are evaluated, and && keeps the next one
        // from starting once one has failed.
        bRead = step("connect", xConnection->Open(argv[1], nPort, onReply, &aReply), aReply, 2) &&
                step("MODE READER", xConnection->SetModeReader(onReply, &aReply), aReply, 2) &&
                step("GROUP", xConnection->SelectGroup(argv[3], onReply, &aReply), aReply, 2);
        // 211's text: " COUNT FIRST LAST NAME".
        unsigned long nArticles = 0, nFirst = 0, nLast = 0;
        // From " 12 101 112 misc.test" this reads 12, 101 and 112; the name stays unread.
        if (bRead &&
            std::sscanf(aReply.aText.c_str(), "%lu %lu %lu", &nArticles, &nFirst, &nLast) != 3)
        {
            std::fprintf(stderr, "nntp_read: GROUP: unexpected answer:%s\n", aReply.aText.c_str());
            bRead = false;
        }
        if (bRead && nArticles > 0 && nCount > 0)
        {
            // This counts article numbers, not articles: for 1 to 100 and a COUNT of 10 it asks
            // for 91 to 100, while 95 to 100 spans only 6 numbers and starts at nFirst. Gaps in
            // the numbering can give fewer lines than COUNT.
            unsigned long nFrom = nLast - nFirst + 1 > nCount ? nLast - nCount + 1 : nFirst;
            bRead =
                step("XOVER", xConnection->GetArticleHeaderOverview(nFrom, nLast, onReply, &aReply),
                     aReply, 2);
        }
        // The result of QUIT does not change bRead: articles already printed still count as
        // success.
        if (xConnection->IsOpen())
            step("QUIT", xConnection->Close(onReply, &aReply), aReply, 2);
        // aReply is declared after xConnection and so goes out of scope first; the connection is
        // shut down before that because its callbacks write to aReply.
        xConnection->Destroy();
    }
    pModule->release();
    return bRead ? 0 : 1;
}
