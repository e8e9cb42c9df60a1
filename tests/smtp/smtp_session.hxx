// Test helpers for driving an INetCoreSMTPConnection on the main thread.
#pragma once

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/smtp/smtpconnection.hxx>

#include <gtest/gtest.h>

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

struct SmtpEvent
{
    int nCode;
    bool bText;
    std::string aText;
};

// Records every callback of one connection.
struct SmtpRecorder
{
    std::vector<SmtpEvent> aEvents; // command callbacks
    std::vector<int> aTerminate;    // terminate callback codes
    int nProgress = 0;              // -6 reports

    static int onCommand(INetCoreSMTPConnection*, int nCode, String* pText, void* p)
    {
        auto* r = static_cast<SmtpRecorder*>(p);
        r->aEvents.push_back(
            {nCode, pText != nullptr, pText ? std::string(pText->GetBuffer(), pText->Len()) : ""});
        return 0;
    }
    static int onTerminate(INetCoreSMTPConnection*, int nCode, String*, void* p)
    {
        static_cast<SmtpRecorder*>(p)->aTerminate.push_back(nCode);
        return 0;
    }
    static int onTransfer(INetCoreSMTPConnection*, int, String*, void* p)
    {
        ++static_cast<SmtpRecorder*>(p)->nProgress;
        return 0;
    }

    // Final results: every command code except the progress events -2, -4.
    size_t finals() const
    {
        size_t n = 0;
        for (const SmtpEvent& e : aEvents)
            if (e.nCode != -2 && e.nCode != -4)
                ++n;
        return n;
    }
    int lastCode() const { return aEvents.empty() ? -100 : aEvents.back().nCode; }

    // Runs the main-thread queue until n final results came (or 20 s).
    bool waitFinals(size_t n, unsigned long nMs = 20000)
    {
        return Application::RunUntil([&] { return finals() >= n; }, nMs);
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

} // namespace inet::test
