// Status flags of a line-protocol connection (SMTP, POP3, NNTP), the part of
// its connection context that the protocol's streams see through their
// context pointer: streams receive a LineStatus* as void* and may read and
// write these flags. Main thread only.
#pragma once

namespace inet::line
{

struct LineStatus
{
    bool m_bOpen = false;          // the opening exchange succeeded
    bool m_bDestroyed = false;     // Destroy was called; never cleared
    unsigned m_nProtocolFlags = 0; // POP3: logged in; NNTP: posting allowed
};

// The status behind a stream context pointer (null stays null).
inline LineStatus* lineStatus(void* pContext)
{
    return static_cast<LineStatus*>(pContext);
}

} // namespace inet::line
