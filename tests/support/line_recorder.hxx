// Test helpers for driving a line-protocol connection (SMTP, POP3, NNTP) on
// the main thread: a recorder of every callback keyed to the connection
// type, the main-thread pump, a message source with fixed text and a
// message sink that refuses.
#pragma once

#include <inet/message/msgstream.hxx>
#include <inet/platform/string.hxx>
#include <inet/platform/toolkit.hxx>

#include <algorithm>
#include <string>
#include <vector>

namespace inet::test
{

// Runs the main-thread queue until rDone() holds (checked every few ms, also
// when no event comes) or nMs passed; returns rDone().
template <class F> bool pumpUntil(F rDone, unsigned long nMs = 20000)
{
    for (unsigned long i = 0; i < nMs / 5 && !rDone(); ++i)
        Application::RunUntil([&] { return rDone(); }, 5);
    return rDone();
}

struct RecordedCall
{
    int nCode;
    bool bText;
    std::string aText;
};

template <class Connection> struct LineRecorder
{
    std::vector<RecordedCall> aEvents; // command callbacks
    std::vector<int> aTerminate;       // terminate callback codes
    int nProgress = 0;                 // -6 reports

    static int onCommand(Connection*, int nCode, String* pText, void* p)
    {
        auto* r = static_cast<LineRecorder*>(p);
        r->aEvents.push_back(
            {nCode, pText != nullptr, pText ? std::string(pText->GetBuffer(), pText->Len()) : ""});
        return 0;
    }
    static int onTerminate(Connection*, int nCode, String*, void* p)
    {
        static_cast<LineRecorder*>(p)->aTerminate.push_back(nCode);
        return 0;
    }
    static int onTransfer(Connection*, int, String*, void* p)
    {
        ++static_cast<LineRecorder*>(p)->nProgress;
        return 0;
    }
    // Final results: every code except the progress events -2, -4 (and the
    // overview entries -7).
    size_t finals() const
    {
        size_t n = 0;
        for (const RecordedCall& e : aEvents)
            if (e.nCode != -2 && e.nCode != -4 && e.nCode != -7)
                ++n;
        return n;
    }
    int lastCode() const { return aEvents.empty() ? -100 : aEvents.back().nCode; }
    std::string lastText() const { return aEvents.empty() ? "" : aEvents.back().aText; }
    bool waitFinals(size_t n, unsigned long nMs = 20000)
    {
        return Application::RunUntil([&] { return finals() >= n; }, nMs);
    }
    // Runs one more command to its end: the code of its final callback.
    template <class Start> int run(Start&& rStart, unsigned long nMs = 20000)
    {
        size_t n = finals();
        if (!rStart())
            return -100;
        if (!waitFinals(n + 1, nMs))
            return -101;
        return lastCode();
    }
    bool waitTerminate(unsigned long nMs = 20000)
    {
        return Application::RunUntil([&] { return !aTerminate.empty(); }, nMs);
    }
};

// A message stream that hands out fixed text, or fails after it.
class TextMessageStream : public INetCoreMessageIStream
{
public:
    explicit TextMessageStream(std::string aText, bool bFail = false, size_t nPiece = 1000)
        : m_aText(std::move(aText)), m_bFail(bFail), m_nPiece(nPiece)
    {
    }
    int GetData(char* pData, unsigned long nSize, void*) override
    {
        if (m_nPos == m_aText.size())
            return m_bFail ? -1 : 0;
        size_t n = std::min<size_t>({nSize, m_aText.size() - m_nPos, m_nPiece});
        m_aText.copy(pData, n, m_nPos);
        m_nPos += n;
        return static_cast<int>(n);
    }
    int GetMsgLine(char*, unsigned long, void*) override { return 0; }

private:
    std::string m_aText;
    bool m_bFail;
    size_t m_nPiece;
    size_t m_nPos = 0;
};

// A message sink that takes its first nAccept pieces and refuses the rest.
class RefusingSink : public INetCoreMessageOStream
{
public:
    explicit RefusingSink(unsigned nAccept = 0) : m_nAccept(nAccept) {}
    int PutData(const char*, unsigned long, void*) override
    {
        return m_nCalls++ < m_nAccept ? -2 : -1;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return m_nAccept ? -2 : -1; }
    unsigned m_nCalls = 0;

private:
    unsigned m_nAccept;
};

} // namespace inet::test
