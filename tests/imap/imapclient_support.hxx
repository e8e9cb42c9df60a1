// Driving an INetIMAPClient against a server on loopback: every response is
// recorded as one line of text with the Link it went to, body sections go
// into lock bytes the test reads afterwards.
#pragma once

#include "imaptest.hxx"
#include "support/line_recorder.hxx"

#include <inet/imap/imapclient.hxx>
#include <inet/platform/stream.hxx>

#include <functional>
#include <string>
#include <vector>

namespace inet::test
{

struct ClientSession
{
    INetIMAPClientRef xClient{NewINetImapMailer()};
    std::vector<std::string> aUnsolicited; // "describe" lines
    std::vector<std::string> aCommand;
    std::vector<DmRef<DmLockBytes>> aBodies; // one per body section, in order
    std::function<void(const INetIMAPResponse&)> aOnResponse;
    bool bEnded = false; // the command's tagged response, a close, or the greeting

    long onUnsolicited(void* p)
    {
        aUnsolicited.push_back(describe(*static_cast<INetIMAPResponse*>(p)));
        return 0;
    }
    long onCommand(void* p)
    {
        auto& r = *static_cast<INetIMAPResponse*>(p);
        aCommand.push_back(describe(r));
        using R = INetIMAPResponse;
        using O = INetIMAPOpeningResponse;
        if (r.getType() == R::TYPE_CLOSED)
            bEnded = true;
        if (r.getType() == R::TYPE_STATE &&
            (static_cast<INetIMAPStateResponse&>(r).m_bTagged || m_bOpening))
            bEnded = true;
        if (r.getType() == R::TYPE_OPENING)
        {
            O::Phase e = static_cast<O&>(r).m_ePhase;
            if (e == O::PHASE_RESOLVE_FAILED || e == O::PHASE_CONNECT_FAILED ||
                e == O::PHASE_RECEIVE_FAILED)
                bEnded = true;
        }
        if (aOnResponse)
            aOnResponse(r);
        return 0;
    }
    long onBody(void*)
    {
        aBodies.push_back(DmRef<DmLockBytes>(new DmLockBytes));
        return reinterpret_cast<long>(new DmStream(aBodies.back().get()));
    }
    Link done() { return LINK(this, ClientSession, onCommand); }
    Link bodies() { return LINK(this, ClientSession, onBody); }

    // Opens and waits for the greeting (or the failure).
    unsigned long open(unsigned short nPort, const char* pHost = "127.0.0.1")
    {
        m_bOpening = true;
        aCommand.clear();
        bEnded = false;
        unsigned long n = xClient->openConnection(pHost, nPort, String(), 0,
                                                  LINK(this, ClientSession, onUnsolicited), nullptr,
                                                  done(), nullptr);
        if (n == IO_PENDING)
            pumpUntil([&] { return bEnded; });
        m_bOpening = false;
        return n;
    }
    // Runs one command to its end; its return code.
    unsigned long run(const std::function<unsigned long()>& rStart)
    {
        aCommand.clear();
        bEnded = false;
        unsigned long n = rStart();
        if (n == IO_PENDING)
            pumpUntil([&] { return bEnded; });
        return n;
    }
    // The last response of the command.
    std::string last() const { return aCommand.empty() ? "" : aCommand.back(); }
    std::string body(std::size_t i) const
    {
        std::string s;
        if (i >= aBodies.size())
            return s;
        char a[65536];
        std::size_t nRead = 0;
        for (std::uint64_t nPos = 0;
             aBodies[i]->ReadAt(nPos, a, sizeof a, &nRead) == ERRCODE_NONE && nRead; nPos += nRead)
            s.append(a, nRead);
        return s;
    }

private:
    bool m_bOpening = false;
};

// "STATE tagged result=0 ..." for a tagged OK.
inline bool taggedOk(const std::string& s)
{
    return s.rfind("STATE tagged result=0", 0) == 0;
}
inline bool taggedNo(const std::string& s)
{
    return s.rfind("STATE tagged result=1", 0) == 0;
}
inline bool taggedBad(const std::string& s)
{
    return s.rfind("STATE tagged result=2", 0) == 0;
}

} // namespace inet::test
