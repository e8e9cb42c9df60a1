// Test helpers for driving a POP3 or NNTP connection on the main thread:
// a recorder of every callback, keyed to the connection type.
#pragma once

#include <inet/platform/string.hxx>
#include <inet/platform/toolkit.hxx>

#include <string>
#include <vector>

namespace inet::test
{

struct LineEvent
{
    int nCode;
    bool bText;
    std::string aText;
};

template <class Connection> struct LineRecorder
{
    std::vector<LineEvent> aEvents; // command callbacks
    std::vector<int> aTerminate;    // terminate callback codes
    int nProgress = 0;              // -6 reports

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
        for (const LineEvent& e : aEvents)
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

} // namespace inet::test
