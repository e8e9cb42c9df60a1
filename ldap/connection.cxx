// The pipelining LDAP connection on the connection core's transport.
#include <inet/ldap/ldapconnection.hxx>
#include <inet/ldap/ldapmessage.hxx>

#include "platform/cursor.hxx"
#include "tcp/channel.hxx"
#include "tcp/linebase.hxx"

#include <inet/platform/omutex.hxx>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

using inet::ORef;
using inet::String;
using inet::tcp::Io;
using inet::tcp::OpenStep;

namespace
{
constexpr unsigned short LdapPort = 389;
constexpr std::size_t FirstBufferSize = 16384;
// A PDU may be as long as this; a longer one ends the connection.
constexpr std::size_t MaxPduSize = 16 * 1024 * 1024;
constexpr unsigned DefaultMaxOutstanding = 100;

// The callback gets these numbers. CODE_RESULT comes with an INetCoreLDAPResult and CODE_ENTRY
// with an INetCoreLDAPEntry; the other codes carry a null data pointer. The message ID is 0 for
// codes that concern the connection and not one request.
enum Code
{
    CODE_RESOLVING = -2,
    CODE_NOT_RESOLVED = -3,
    CODE_RESOLVED = -4,
    CODE_CONNECTING = -6,
    CODE_CONNECT_FAILED = -7,
    CODE_CONNECTED = -8,
    CODE_SEND_BLOCKED = -10,
    CODE_SEND_FAILED = -11,
    CODE_SENT = -12,
    CODE_READ_ALL = -14,
    CODE_RECV_FAILED = -15,
    CODE_RESULT = -16,
    CODE_ENTRY = -18,
    CODE_CLOSED = -19
};

// How a request counts against the window of outstanding ones.
enum class Kind
{
    Answered,  // counts until its result arrives
    Unanswered // unbind and abandon: never outstanding
};
} // namespace

// One queued request: its complete encoding and how far it was sent.
class INetCoreLDAPRequestContext
{
public:
    INetCoreLDAPRequestContext(std::vector<unsigned char>&& rBytes, unsigned short nID, Kind eKind,
                               unsigned short nAbandoned)
        : m_aBytes(std::move(rBytes)), m_nID(nID), m_eKind(eKind), m_nAbandoned(nAbandoned)
    {
    }
    // The encoding may carry a bind password.
    ~INetCoreLDAPRequestContext() { inet::line::wipe(m_aBytes.data(), m_aBytes.size()); }

    std::vector<unsigned char> m_aBytes;
    // Zero means that no byte has gone out, so send() may still hold the request back. Once it is
    // above zero the server has the start of the PDU, and the rest must follow before any other
    // request.
    std::size_t m_nSent = 0;
    unsigned short m_nID;
    Kind m_eKind;
    unsigned short m_nAbandoned; // for an abandon: the ID it gives up
};

// Requests enter through queue(), wait in m_aQueue and are written by send() at a write event.
// Those that expect a result then sit in m_aOutstanding until deliver() sees the result or an
// abandon for them is sent. Incoming bytes go from receive() through decode() to deliver(), and
// what the user learns goes through report(). An ID stays in m_aInUse from queueing until its
// result, its abandon, a failure or the close, so two live requests can't share one.
class INetCoreLDAPConnectionContext final : private inet::tcp::Channel::Owner
{
public:
    explicit INetCoreLDAPConnectionContext(INetCoreLDAPConnection* pConnection)
        : m_aChannel(pConnection, *this), m_pConnection(pConnection)
    {
        // receive() reads into the vector's size, not its capacity, so the buffer must have its
        // length before the first read.
        m_aBuffer.resize(FirstBufferSize);
    }
    ~INetCoreLDAPConnectionContext()
    {
        // The channel holds a reference to this object as its owner and, being declared first, is
        // destroyed after the other members. It is therefore dropped while the queue and the sets
        // still exist.
        m_aChannel.drop();
        for (INetCoreLDAPRequestContext* p : m_aQueue)
            delete p;
    }

    unsigned short queue(INetCoreLDAPMessage& rMessage, Kind eKind, unsigned short nAbandoned);
    // Callers hold no guard on m_aMutex here, because the callback may call back into the
    // connection, for example to Search or Abort, and those lock it. The callback may also end the
    // connection, so code that goes on after a report must check m_bAborted and the socket again.
    // The object behind pData lives only for the duration of the call.
    void report(int nCode, const void* pData = nullptr, unsigned short nID = 0)
    {
        if (m_pCallback && !m_bAborted)
            m_pCallback(m_pConnection, nCode, pData, nID, m_pUserData);
    }
    void work(long nEvent);

    inet::tcp::Channel m_aChannel;
    INetCoreLDAPConnection* m_pConnection;
    INetCoreLDAPCallback m_pCallback = nullptr;
    void* m_pUserData = nullptr;
    // Guarded by m_aMutex: the flags, the queue and the IDs in use.
    mutable inet::OMutex m_aMutex;
    bool m_bOpen = false;
    bool m_bAborted = false;
    std::deque<INetCoreLDAPRequestContext*> m_aQueue;
    std::unordered_set<unsigned short> m_aInUse; // queued or outstanding
    // The low 16 bits give the next message ID to try; onClosed() sets it back to 0, so a new
    // connection starts again at ID 1.
    std::atomic<unsigned> m_nCounter{0};
    // Main thread only.
    std::unordered_set<unsigned short> m_aOutstanding; // sent, result due
    // Limits requests sent and not yet answered, not the length of the queue: further requests are
    // accepted and wait in m_aQueue.
    unsigned m_nMaxOutstanding = DefaultMaxOutstanding;
    std::vector<unsigned char> m_aBuffer;
    std::size_t m_nParse = 0; // first byte not yet decoded
    std::size_t m_nEnd = 0;   // behind the last byte received

private:
    void onOpenStep(OpenStep eStep) override;
    void onReady(long nEvent) override { work(nEvent); }
    void onClosed() override;

    bool send();
    void receive();
    // Takes whole PDUs off the buffer; false when the connection must end.
    bool decode();
    void deliver(const INetCoreLDAPMessage& rMessage);
    void answered(unsigned short nID);
    void updateIdleClock() { m_aChannel.awaitReply(!m_aOutstanding.empty() || !m_aQueue.empty()); }
};

// ---------------------------------------------------------------- requests

unsigned short INetCoreLDAPConnectionContext::queue(INetCoreLDAPMessage& rMessage, Kind eKind,
                                                    unsigned short nAbandoned)
{
    unsigned short nID = 0;
    {
        inet::OGuard aGuard(m_aMutex);
        // With all 65535 nonzero IDs taken, the search for a free one below would never end, so
        // the request is refused first.
        if (!m_bOpen || m_bAborted || m_aInUse.size() >= 0xFFFF)
            return 0;
        // The next ID that is neither 0 nor in use by a queued or
        // outstanding request.
        do
            nID = static_cast<unsigned short>(++m_nCounter & 0xFFFF);
        while (nID == 0 || m_aInUse.count(nID));
        // The ID is part of the encoding and must be set before the length is asked for. If a step
        // from here on fails, the ID has not yet entered m_aInUse and there is nothing to undo;
        // the counter has merely skipped a number.
        if (!rMessage.SetMessageID(nID))
            return 0;
        unsigned long nLen = rMessage.GetEncodedLength();
        if (nLen == 0)
            return 0; // incomplete: it would make the server drop the session
        std::vector<unsigned char> aBytes(nLen);
        if (rMessage.GetEncodedData(aBytes.data(), nLen) != nLen)
            return 0;
        // The queue owns the request through a raw pointer. Whoever takes it out must delete it or
        // put it back.
        m_aQueue.push_back(
            new INetCoreLDAPRequestContext(std::move(aBytes), nID, eKind, nAbandoned));
        m_aInUse.insert(nID);
    }
    // The send runs on the main thread, at the posted write event.
    if (m_aChannel.requestWrite())
        return nID;
    // No write event will come, so the request is taken back and the caller gets 0. The lock was
    // released in between, so the request is looked up by its ID again and may already be gone.
    inet::OGuard aGuard(m_aMutex);
    auto it = std::find_if(m_aQueue.begin(), m_aQueue.end(),
                           [nID](INetCoreLDAPRequestContext* p) { return p->m_nID == nID; });
    if (it != m_aQueue.end())
    {
        delete *it;
        m_aQueue.erase(it);
        m_aInUse.erase(nID);
    }
    return 0;
}

// ---------------------------------------------------------------- channel reports

void INetCoreLDAPConnectionContext::onOpenStep(OpenStep eStep)
{
    switch (eStep)
    {
    case OpenStep::Resolving:
        report(CODE_RESOLVING);
        return;
    case OpenStep::Resolved:
        report(CODE_RESOLVED);
        return;
    // This step has no code of its own and is passed over silently.
    case OpenStep::GatewayResolving:
        return;
    case OpenStep::Connecting:
        report(CODE_CONNECTING);
        return;
    case OpenStep::NotResolved:
        report(CODE_NOT_RESOLVED);
        return;
    case OpenStep::ConnectFailed:
        report(CODE_CONNECT_FAILED);
        return;
    case OpenStep::Connected:
    {
        {
            // The flag is set before CODE_CONNECTED is reported, because queue() refuses requests
            // until then and the callback may want to send its first one, such as a bind, at once.
            inet::OGuard aGuard(m_aMutex);
            m_bOpen = true;
        }
        m_aChannel.openDone();
        m_aChannel.armRead(); // results and a close are noticed from now on
        report(CODE_CONNECTED);
        // The callback may have aborted or closed the connection. If not, what it queued is sent
        // right here without waiting for a write event.
        if (!m_bAborted && m_aChannel.hasSocket())
            work(inet::INetSocket::EVENT_WRITE);
        return;
    }
    }
}

void INetCoreLDAPConnectionContext::onClosed()
{
    // The queue is moved out under the lock and the requests are reported after it is released. By
    // the time the callback runs, the connection already counts as closed and its queue is empty.
    std::deque<INetCoreLDAPRequestContext*> aQueue;
    {
        inet::OGuard aGuard(m_aMutex);
        m_bOpen = false;
        aQueue.swap(m_aQueue);
        m_aInUse.clear();
        m_nCounter = 0;
    }
    // Requests already sent but not answered get no report of their own; CODE_CLOSED tells the
    // user that their results won't come.
    m_aOutstanding.clear();
    m_nParse = m_nEnd = 0;
    // Every request still queued failed; its ID is void.
    for (INetCoreLDAPRequestContext* p : aQueue)
    {
        // The ID is copied first because the request is deleted, and its bytes wiped, before the
        // callback runs.
        unsigned short nID = p->m_nID;
        delete p;
        report(CODE_SEND_FAILED, nullptr, nID);
    }
    report(CODE_CLOSED);
}

void INetCoreLDAPConnectionContext::work(long nEvent)
{
    // When send() returns false, the socket is full, the write budget is used up or the connection
    // is ending, and this event does no reading. An empty queue or a full window returns true, so
    // reading goes on and can bring the results that open the window.
    if ((nEvent & inet::INetSocket::EVENT_WRITE) && !send())
        return;
    if (!m_bAborted && m_aChannel.hasSocket() && !m_aChannel.isClosing())
        receive();
}

// Sends queued requests while the window allows; false when sending stopped
// the work of this event (the socket is full or failed).
bool INetCoreLDAPConnectionContext::send()
{
    for (;;)
    {
        INetCoreLDAPRequestContext* p = nullptr;
        {
            inet::OGuard aGuard(m_aMutex);
            if (m_aQueue.empty())
                break;
            INetCoreLDAPRequestContext* pHead = m_aQueue.front();
            // Only the head is looked at, so requests leave in the order they were queued. With a
            // window of 100 and 100 outstanding, a search at the head waits, while an unbind or
            // abandon at the head goes out. A partly sent request passes whatever the window,
            // since its PDU must be completed.
            if (pHead->m_eKind == Kind::Answered && pHead->m_nSent == 0 &&
                m_aOutstanding.size() >= m_nMaxOutstanding)
                break; // the window is full: it waits for a result
            // From here the request belongs to this function and onClosed() won't find it in the
            // queue. Each way out of the write loop must push it back or delete it.
            p = pHead;
            m_aQueue.pop_front();
        }
        while (p->m_nSent < p->m_aBytes.size())
        {
            std::size_t nPut = 0;
            Io e = m_aChannel.write(p->m_aBytes.data() + p->m_nSent,
                                    p->m_aBytes.size() - p->m_nSent, nPut);
            if (e == Io::Ok)
            {
                // A write may take only part of the data: if 200 of 500 bytes go out, the next
                // round starts at offset 200 with 300 left.
                p->m_nSent += nPut;
                continue;
            }
            if (e == Io::WouldBlock || e == Io::Budget)
            {
                // Back to the head: the rest goes at the next write event.
                unsigned short nID = p->m_nID;
                {
                    inet::OGuard aGuard(m_aMutex);
                    m_aQueue.push_front(p);
                }
                // Only a full socket is reported as blocked. A used-up budget merely pauses the
                // sending, and the user isn't told.
                if (e == Io::WouldBlock)
                    report(CODE_SEND_BLOCKED, nullptr, nID);
                return false;
            }
            unsigned short nID = p->m_nID;
            {
                inet::OGuard aGuard(m_aMutex);
                m_aInUse.erase(nID);
            }
            delete p;
            m_aChannel.close();
            report(CODE_SEND_FAILED, nullptr, nID);
            return false;
        }
        unsigned short nID = p->m_nID;
        // The ID stays in m_aInUse as well, until answered() or a sent abandon removes it, so it
        // can't be given to a new request while a reply may still come.
        if (p->m_eKind == Kind::Answered)
            m_aOutstanding.insert(nID);
        else
        {
            // Sent and done: an abandoned request stops counting now.
            inet::OGuard aGuard(m_aMutex);
            m_aInUse.erase(nID);
            if (p->m_nAbandoned)
            {
                // This opens a place in the window, and the loop goes straight on to the next
                // request: with a window of 100, the count falls to 99 and a waiting search can
                // follow at once.
                m_aOutstanding.erase(p->m_nAbandoned);
                m_aInUse.erase(p->m_nAbandoned);
            }
        }
        delete p;
        updateIdleClock();
        report(CODE_SENT, nullptr, nID);
        // The callback for CODE_SENT may have ended the connection, so nothing more may be
        // written.
        if (m_bAborted || !m_aChannel.hasSocket())
            return false;
    }
    return true;
}

void INetCoreLDAPConnectionContext::receive()
{
    for (;;)
    {
        // Free space is kept contiguous at the end of the buffer.
        if (m_nParse > 0)
        {
            // With m_nParse at 300 and m_nEnd at 500, the 200 unread bytes move to the front and
            // m_nEnd becomes 200. What decode() leaves is always less than a whole PDU that fits
            // the buffer, so after the move there is room for the next read.
            std::copy(m_aBuffer.begin() + static_cast<std::ptrdiff_t>(m_nParse),
                      m_aBuffer.begin() + static_cast<std::ptrdiff_t>(m_nEnd), m_aBuffer.begin());
            m_nEnd -= m_nParse;
            m_nParse = 0;
        }
        std::size_t nGot = 0;
        Io e = m_aChannel.read(m_aBuffer.data() + m_nEnd, m_aBuffer.size() - m_nEnd, nGot);
        if (e == Io::Budget)
            return; // reading stays armed after a positive read
        if (e == Io::WouldBlock)
        {
            // The socket has nothing more for now, and every complete PDU received so far has
            // already been delivered.
            report(CODE_READ_ALL);
            return;
        }
        if (e != Io::Ok)
        {
            m_aChannel.close();
            report(CODE_RECV_FAILED);
            return;
        }
        m_nEnd += nGot;
        // Once the framing is lost, the start of the next PDU can't be found, so the connection
        // can't continue.
        if (!decode())
        {
            m_aChannel.close();
            report(CODE_RECV_FAILED);
            return;
        }
        // decode() runs callbacks, and any of them may have aborted or closed the connection.
        if (m_bAborted || !m_aChannel.hasSocket() || m_aChannel.isClosing())
            return;
    }
}

bool INetCoreLDAPConnectionContext::decode()
{
    // Each round handles one PDU. Leaving the loop with break keeps m_nParse at the start of an
    // incomplete PDU, which is then read again from its tag when more bytes have arrived.
    while (m_nParse < m_nEnd)
    {
        // Framing by the outer header: the tag, then a definite length.
        inet::Cursor c(m_aBuffer.data() + m_nParse, m_nEnd - m_nParse);
        uint8_t nTag = 0, nFirst = 0;
        if (!c.u8(nTag) || !c.u8(nFirst))
            break; // the header is not all here yet
        // Below 0x80 the byte is the length itself: 30 0C gives a PDU of 2 + 12 = 14 bytes.
        // Otherwise its low seven bits count the length bytes that follow: 30 82 01 2C has two,
        // giving 0x012C = 300 and a total of 4 + 300 = 304.
        std::size_t nLen = nFirst;
        if (nFirst & 0x80)
        {
            unsigned nBytes = nFirst & 0x7F;
            if (nBytes == 0 || nBytes > 4)
                return false; // indefinite or absurd: no framing possible
            nLen = 0;
            uint8_t b = 0;
            bool bAll = true;
            for (unsigned i = 0; i < nBytes && bAll; ++i)
            {
                bAll = c.u8(b);
                nLen = (nLen << 8) | b;
            }
            if (!bAll)
                break;
        }
        // The total includes the header bytes read so far, and the limit applies to header and
        // content together.
        std::size_t nTotal = c.position() + nLen;
        if (nTotal > MaxPduSize)
            return false;
        // The check against MaxPduSize comes before this, so a length claimed by the server can't
        // grow the buffer beyond that limit. The resize may move the data and leave the cursor
        // pointing at old memory, so the loop must end here.
        if (m_nEnd - m_nParse < nTotal)
        {
            // Not complete: make room for the whole PDU.
            if (m_aBuffer.size() < nTotal)
                m_aBuffer.resize(nTotal);
            break;
        }
        const unsigned char* p = m_aBuffer.data() + m_nParse;
        std::unique_ptr<INetCoreLDAPMessage> xMessage(
            INetCoreLDAPMessage::CreateFromEncodedData(&p, static_cast<unsigned long>(nTotal)));
        // The step uses the length from the outer header, not how far the decoder moved p. It must
        // come before deliver(): a callback may lead to onClosed(), which sets both offsets to 0,
        // and adding to m_nParse after that would put it past m_nEnd.
        m_nParse += nTotal; // an undecodable PDU is skipped, never blocking later ones
        if (xMessage)
            deliver(*xMessage);
        if (m_bAborted || !m_aChannel.hasSocket())
            return true;
    }
    if (m_nParse == m_nEnd)
        m_nParse = m_nEnd = 0;
    return true;
}

void INetCoreLDAPConnectionContext::deliver(const INetCoreLDAPMessage& rMessage)
{
    unsigned short nID = rMessage.GetMessageID();
    if (rMessage.IsResult())
    {
        std::unique_ptr<INetCoreLDAPResult> xResult(rMessage.GetResult());
        // The ID and the place in the window are released before the callback runs, and also when
        // no result object could be made. A result whose ID is no longer outstanding is still
        // reported.
        answered(nID);
        if (xResult)
            report(CODE_RESULT, xResult.get(), nID);
    }
    else if (rMessage.IsEntry())
    {
        // An entry doesn't finish its request: a search can deliver many entries under one ID, and
        // only the result that follows them releases it. Messages that are neither result nor
        // entry are dropped.
        std::unique_ptr<INetCoreLDAPEntry> xEntry(rMessage.GetEntry());
        if (xEntry)
            report(CODE_ENTRY, xEntry.get(), nID);
    }
}

void INetCoreLDAPConnectionContext::answered(unsigned short nID)
{
    // Nothing is outstanding under this ID, for instance because an abandon for it was sent, so
    // there is no place to free.
    if (!m_aOutstanding.erase(nID))
        return;
    {
        inet::OGuard aGuard(m_aMutex);
        m_aInUse.erase(nID);
    }
    updateIdleClock();
    // A place in the window came free: requests waiting unsent go now.
    bool bWaiting;
    {
        inet::OGuard aGuard(m_aMutex);
        bWaiting = !m_aQueue.empty();
    }
    if (bWaiting)
        m_aChannel.requestWrite();
}

// ---------------------------------------------------------------- connection

INetCoreLDAPConnection::INetCoreLDAPConnection()
    : m_pContext(new INetCoreLDAPConnectionContext(this))
{
}

INetCoreLDAPConnection::~INetCoreLDAPConnection()
{
    delete m_pContext;
}

// Returning true means only that opening has begun; the outcome arrives through the callback as
// CODE_CONNECTED or one of the failure codes.
unsigned char INetCoreLDAPConnection::Open(const String& rHost, unsigned short nPort,
                                           INetCoreLDAPCallback pCallback, void* pData)
{
    ORef<INetCoreLDAPConnection> xHold(this);
    INetCoreLDAPConnectionContext* c = m_pContext;
    if (!c || rHost.IsEmpty() || !pCallback || c->m_aChannel.isOpening())
        return false;
    {
        inet::OGuard aGuard(c->m_aMutex);
        // An abort is final: m_bAborted is never reset, so an aborted connection object can't be
        // opened again.
        if (c->m_bOpen || c->m_bAborted)
            return false;
    }
    // The callback is stored before the channel opens so that the first steps reported can reach
    // it, and is removed again if opening can't start.
    c->m_pCallback = pCallback;
    c->m_pUserData = pData;
    if (!c->m_aChannel.open("ldap://", rHost.GetBuffer(), nPort ? nPort : LdapPort))
    {
        c->m_pCallback = nullptr;
        c->m_pUserData = nullptr;
        return false;
    }
    return true;
}

// True from the moment the channel reports it is connected until it closes or Abort() is called.
// It says nothing about whether a bind has succeeded.
unsigned char INetCoreLDAPConnection::IsOpen() const
{
    if (!m_pContext)
        return false;
    inet::OGuard aGuard(m_pContext->m_aMutex);
    return m_pContext->m_bOpen;
}

void INetCoreLDAPConnection::Abort()
{
    INetCoreLDAPConnectionContext* c = m_pContext;
    if (!c)
        return;
    {
        // The flag is set and the callback removed before the channel is aborted, so nothing the
        // channel reports from then on reaches the user, not even CODE_CLOSED. Requests still
        // queued are freed by onClosed() or by the destructor.
        inet::OGuard aGuard(c->m_aMutex);
        c->m_bOpen = false;
        c->m_bAborted = true;
    }
    c->m_pCallback = nullptr;
    c->m_pUserData = nullptr;
    c->m_aChannel.abort();
}

unsigned short INetCoreLDAPConnection::startRequest(INetCoreLDAPMessage& rMessage)
{
    ORef<INetCoreLDAPConnection> xHold(this);
    if (!m_pContext)
        return 0;
    // The server sends no response to an unbind or an abandon. Counted as answered, they would
    // hold their place in the window until the connection closed.
    bool bUnanswered = dynamic_cast<INetCoreLDAPUnbindRequestMessage*>(&rMessage) ||
                       dynamic_cast<INetCoreLDAPAbandonRequestMessage*>(&rMessage);
    return m_pContext->queue(rMessage, bUnanswered ? Kind::Unanswered : Kind::Answered, 0);
}

unsigned short INetCoreLDAPConnection::Bind(const String& rName, const String& rPassword)
{
    // A name without a password is an unauthenticated bind that servers
    // accept: it must not pass for a login.
    if (!rName.IsEmpty() && rPassword.IsEmpty())
        return 0;
    INetCoreLDAPBindRequestMessage aMessage;
    aMessage.SetLDAPVersion(2);
    if (!rName.IsEmpty() && !aMessage.SetObjectName(rName))
        return 0;
    if (!rPassword.IsEmpty() && !aMessage.SetObjectPassword(rPassword))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Unbind()
{
    // The unbind takes its turn behind requests already queued, and CODE_SENT is the only report
    // of its success. The channel isn't closed here.
    INetCoreLDAPUnbindRequestMessage aMessage;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Add(const INetCoreLDAPEntry& rEntry)
{
    INetCoreLDAPAddRequestMessage aMessage;
    if (!aMessage.SetEntry(rEntry))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Compare(const String& rName,
                                               const INetCoreLDAPAttributeValuePair& rAssertion)
{
    if (rName.IsEmpty())
        return 0;
    INetCoreLDAPCompareRequestMessage aMessage;
    if (!aMessage.SetObjectName(rName) || !aMessage.SetAssertion(rAssertion))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Delete(const String& rName)
{
    if (rName.IsEmpty())
        return 0;
    INetCoreLDAPDeleteRequestMessage aMessage;
    if (!aMessage.SetObjectName(rName))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Modify(const INetCoreLDAPModifyRequestMessage& rRequest)
{
    // queue() writes the message ID into the message, so the caller's const request is copied
    // first.
    INetCoreLDAPModifyRequestMessage aMessage(rRequest);
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::ModifyRDN(const String& rName, const String& rNewRDN)
{
    if (rName.IsEmpty() || rNewRDN.IsEmpty())
        return 0;
    INetCoreLDAPModifyRDNRequestMessage aMessage;
    if (!aMessage.SetObjectName(rName) || !aMessage.SetNewRDN(rNewRDN))
        return 0;
    return startRequest(aMessage);
}

namespace
{
// The fixed searches of List and Read: present "objectClass".
bool fixedSearch(INetCoreLDAPSearchRequestMessage& rMessage, const String& rBase,
                 INetCoreLDAPSearchScope eScope, unsigned char bAttributesOnly)
{
    // Every LDAP entry has an objectClass, so this filter matches all entries in the scope, and
    // the limits of 0 ask for no restriction. The chain stops at the first setter that fails, and
    // the caller then sends nothing.
    INetCoreLDAPPresentFilter aFilter;
    return aFilter.SetAttributeType("objectClass") && rMessage.SetBaseObject(rBase) &&
           rMessage.SetScope(eScope) && rMessage.SetDerefAlias(DEREF_FINDING_BASE_OBJECT) &&
           rMessage.SetSizeLimit(0) && rMessage.SetTimeLimit(0) &&
           rMessage.SetAttributesOnly(bAttributesOnly) && rMessage.SetFilter(aFilter);
}
} // namespace

unsigned short INetCoreLDAPConnection::List(const String& rBase, unsigned char bAttributesOnly)
{
    if (rBase.IsEmpty())
        return 0;
    INetCoreLDAPSearchRequestMessage aMessage;
    // Asks for the direct children of rBase, with objectClass as the only attribute wanted; this
    // suits listing names without fetching whole entries.
    if (!fixedSearch(aMessage, rBase, SCOPE_SINGLE_LEVEL, bAttributesOnly) ||
        !aMessage.SetAttributeType("objectClass", 0))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Read(const String& rBase, unsigned char bAttributesOnly)
{
    if (rBase.IsEmpty())
        return 0;
    INetCoreLDAPSearchRequestMessage aMessage;
    // Looks at rBase alone. No attribute is named, which in LDAP requests all user attributes.
    if (!fixedSearch(aMessage, rBase, SCOPE_BASE_OBJECT, bAttributesOnly))
        return 0;
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Search(const INetCoreLDAPSearchRequestMessage& rRequest)
{
    // Copied for the same reason as in Modify(): queueing sets the message ID.
    INetCoreLDAPSearchRequestMessage aMessage(rRequest);
    return startRequest(aMessage);
}

unsigned short INetCoreLDAPConnection::Abandon(unsigned short nMessageID)
{
    ORef<INetCoreLDAPConnection> xHold(this);
    INetCoreLDAPAbandonRequestMessage aMessage;
    if (!m_pContext || !aMessage.SetAbandonMessageID(nMessageID))
        return 0;
    // This calls queue() directly because the ID to give up must travel with the request; send()
    // frees that ID once the abandon is fully written. The value returned is the abandon's own ID.
    return m_pContext->queue(aMessage, Kind::Unanswered, nMessageID);
}

void INetCoreLDAPConnection::SetMaxOutstanding(unsigned nMax)
{
    // A window of 0 would keep every request that expects a result waiting forever, so 0 becomes
    // 1. Lowering the limit cancels nothing: with 40 outstanding and a new limit of 10, the next
    // such request goes out when 9 remain.
    if (m_pContext)
        m_pContext->m_nMaxOutstanding = nMax ? nMax : 1;
}

void INetCoreLDAPConnection::SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
{
    if (m_pContext)
        m_pContext->m_aChannel.setTimeouts(nConnectMs, nIdleMs);
}

inet::CloseReason INetCoreLDAPConnection::GetCloseReason() const
{
    return m_pContext ? m_pContext->m_aChannel.reason() : inet::CloseReason::None;
}

bool INetCoreLDAPConnection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    // The event may run the user's callback, which may release the last other reference. The hold
    // keeps this object and its context alive until the channel returns.
    ORef<INetCoreLDAPConnection> xHold(this);
    return m_pContext && m_pContext->m_aChannel.handleResolverEvent(nStatus, pEntry);
}

bool INetCoreLDAPConnection::handleSocketEvent(const ORef<inet::INetSocket>& rxSocket, long nEvent)
{
    ORef<INetCoreLDAPConnection> xHold(this);
    return m_pContext && m_pContext->m_aChannel.handleSocketEvent(rxSocket, nEvent);
}
