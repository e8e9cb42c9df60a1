// Records the facade's callbacks and runs the main-thread queue until an
// operation's final one.
#pragma once

#include "support/line_recorder.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/toolkit.hxx>

#include <functional>
#include <string>
#include <vector>

namespace inet::test
{

struct MailerRecorder
{
    struct Call
    {
        INetCoreMailer* pMailer;
        int nCode;
        bool bText;
        std::string aText;
        unsigned long nNumber; // -7: the overview entry's article number
    };
    std::vector<Call> aCalls;
    // Runs in the callback after recording (may start the next operation).
    std::function<void(int nCode)> aThen;

    static int on(INetCoreMailer* pMailer, int nCode, String* pText, void* p)
    {
        auto* r = static_cast<MailerRecorder*>(p);
        if (nCode == -7)
        {
            auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
            r->aCalls.push_back({pMailer, nCode, true, e->m_aFields.GetBuffer(), e->m_nNumber});
        }
        else
            r->aCalls.push_back({pMailer, nCode, pText != nullptr,
                                 pText ? std::string(pText->GetBuffer(), pText->Len()) : "", 0});
        if (r->aThen)
            r->aThen(nCode);
        return 0;
    }
    // Final codes: results and the ending events -1..-5; -6, -7 and the
    // negated per-recipient codes are progress.
    static bool isFinal(int n) { return n >= 0 || (n <= -1 && n >= -5); }
    size_t finals() const
    {
        size_t n = 0;
        for (const Call& c : aCalls)
            n += isFinal(c.nCode);
        return n;
    }
    bool waitFinals(size_t n, unsigned long nMs = 20000)
    {
        return Application::RunUntil([&] { return finals() >= n; }, nMs);
    }
    // Starts one operation and waits for its final code (-100 refused,
    // -101 no final callback in time).
    template <class Start> int run(Start&& rStart, unsigned long nMs = 20000)
    {
        size_t n = finals();
        if (!rStart())
            return -100;
        if (!waitFinals(n + 1, nMs))
            return -101;
        return last().nCode;
    }
    const Call& last() const
    {
        static const Call none{nullptr, -100, false, "", 0};
        return aCalls.empty() ? none : aCalls.back();
    }
    // Every code but the progress ticks (-6), whose number depends on how
    // the socket's reads and writes fall.
    std::vector<int> codes() const
    {
        std::vector<int> v;
        for (const Call& c : aCalls)
            if (c.nCode != -6)
                v.push_back(c.nCode);
        return v;
    }
};

} // namespace inet::test
