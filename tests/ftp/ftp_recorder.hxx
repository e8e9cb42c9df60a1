// Drives an INetFTPConnection on the main thread in tests: every callback
// recorded, one command run to its final callback at a time.
#pragma once

#include "support/line_recorder.hxx"

#include <inet/ftp/ftpconnection.hxx>
#include <inet/platform/toolkit.hxx>

#include <string>
#include <vector>

namespace inet::test
{

struct FtpRecorder
{
    struct Call
    {
        int nCode;
        bool bText;
        std::string aText;
    };
    std::vector<Call> aCalls;         // command callbacks
    std::vector<int> aTerminate;      // terminate callback codes
    int nTransfers = 0;               // transfer callbacks (-18)
    std::function<void(int)> aOnCall; // runs inside each command callback

    static bool onCommand(INetFTPConnection*, int32_t nCode, const char* pText, void* p)
    {
        auto* r = static_cast<FtpRecorder*>(p);
        r->aCalls.push_back({nCode, pText != nullptr, pText ? pText : ""});
        if (r->aOnCall)
            r->aOnCall(nCode);
        return true;
    }
    static bool onTerminate(INetFTPConnection*, int32_t nCode, const char*, void* p)
    {
        static_cast<FtpRecorder*>(p)->aTerminate.push_back(nCode);
        return true;
    }
    static bool onTransfer(INetFTPConnection*, int32_t nCode, const char*, void* p)
    {
        if (nCode == -18)
            ++static_cast<FtpRecorder*>(p)->nTransfers;
        return true;
    }
    static bool isFinal(int n) { return n != -2 && n != -4 && n != -6 && n != -8; }
    size_t finals() const
    {
        size_t n = 0;
        for (const Call& c : aCalls)
            if (isFinal(c.nCode))
                ++n;
        return n;
    }
    const Call& last() const { return aCalls.back(); }
    // Starts a command and waits for its final callback: its code, -100
    // when refused, -101 when it did not end in time.
    template <class Start> int run(Start&& rStart, unsigned long nMs = 20000)
    {
        size_t n = finals();
        if (!rStart())
            return -100;
        if (!pumpUntil([&] { return finals() > n; }, nMs))
            return -101;
        return last().nCode;
    }
};

} // namespace inet::test
