// Driving the IMAP response parser from bytes: a client with a recording
// connection stand-in, responses described as one line of text each.
#pragma once

#include "imap/imapclient_parser.hxx"
#include "support/chunks.hxx"

#include <gtest/gtest.h>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>

#include <functional>
#include <string>
#include <vector>

namespace inet::test
{

// The connection and command side as seen by the parser, with a log.
struct RecordingPort : INetIMAPParserPort
{
    // Set by a test to make the parser believe that a command waits for a continuation;
    // continueCommand clears it again.
    bool bWaiting = false;
    // The answer continueCommand gives. Set it to false to see how the parser handles a command
    // that cannot go on.
    bool bContinueWorks = true;
    // Calls in the order they came, so a test can check the sequence as well as the fact.
    std::vector<std::string> aLog;

    bool isWaitingForContinuation() override { return bWaiting; }
    bool continueCommand() override
    {
        // Logged before the result is returned, so a failing continuation shows up too.
        aLog.push_back("continue");
        bWaiting = false;
        return bContinueWorks;
    }
    void releaseCommand() override { aLog.push_back("release"); }
    void abortTransport() override { aLog.push_back("abort"); }
};

inline std::string str(const String& r)
{
    // Built from buffer and length, so a NUL inside the text does not cut it short.
    return std::string(r.GetBuffer(), r.Len());
}

inline std::string hex(std::uint32_t n)
{
    // A 32-bit value needs at most 8 hex digits and the closing NUL, so 16 bytes are enough.
    char a[16];
    snprintf(a, sizeof a, "%x", n);
    return a;
}

inline std::string keywords(const INetIMAPFlagKeywordList& r)
{
    std::string s;
    for (std::size_t i = 0; i < r.Count(); ++i)
        s += (i ? "," : "") + str(r[i]);
    return s;
}

// Tests compare these lines as text, and taggedOk, taggedNo and taggedBad match the start of the
// STATE line, so a change of format breaks expectations elsewhere. Each cast relies on getType
// naming the real class of the response.
inline std::string describe(const INetIMAPResponse& rResponse)
{
    using R = INetIMAPResponse;
    switch (rResponse.getType())
    {
    case R::TYPE_CLOSED:
        return "CLOSED";
    case R::TYPE_ERROR:
        return "ERROR " +
               std::to_string(static_cast<const INetIMAPErrorResponse&>(rResponse).m_nError);
    case R::TYPE_OPENING:
        return "OPENING";
    case R::TYPE_INVALID:
        return "INVALID " + str(static_cast<const INetIMAPInvalidResponse&>(rResponse).getText());
    case R::TYPE_CONTINUE_CODE:
    {
        auto& r = static_cast<const INetIMAPCodeResponse&>(rResponse);
        return "CONTINUE code=" + std::to_string(r.m_eCode) + " " + str(r.getText());
    }
    case R::TYPE_STATE:
    {
        auto& r = static_cast<const INetIMAPStateResponse&>(rResponse);
        return std::string("STATE ") + (r.m_bTagged ? "tagged " : "") +
               "result=" + std::to_string(r.m_eResult) + " code=" + std::to_string(r.m_eCode) +
               " " + str(r.getText());
    }
    case R::TYPE_FLAGS:
    {
        auto& r = static_cast<const INetIMAPFlagsResponse&>(rResponse);
        return "FLAGS " + hex(r.m_nFlags) + " [" + keywords(r.m_aKeywords) + "]";
    }
    case R::TYPE_LIST:
    {
        auto& r = static_cast<const INetIMAPListResponse&>(rResponse);
        std::string s = "LIST";
        // A delimiter of NUL is written as empty quotes instead of putting a NUL into the line.
        // Attributes 0, delimiter "/" and name INBOX give " 0 '/' INBOX".
        for (auto& e : r.m_aEntries)
            s += " " + hex(e->m_nAttributes) + " '" +
                 (e->m_cDelimiter ? std::string(1, e->m_cDelimiter) : std::string()) + "' " +
                 str(e->m_aName) + (e->m_bNilName ? " nil" : "");
        return s;
    }
    case R::TYPE_MAILBOX:
        return "MAILBOX " + str(static_cast<const INetIMAPMailboxResponse&>(rResponse).m_aText);
    case R::TYPE_SEARCH:
        return "SEARCH " +
               str(static_cast<const INetIMAPSearchResponse&>(rResponse).m_aNumbers.toString());
    case R::TYPE_STATUS:
    {
        auto& r = static_cast<const INetIMAPStatusResponse&>(rResponse);
        // The hex mask comes first, then all five numbers are printed whether or not the mask
        // marks them as present.
        return "STATUS " + str(r.m_aMailbox) + " " + hex(r.m_nPresent) + " " +
               std::to_string(r.m_nMessages) + "/" + std::to_string(r.m_nRecent) + "/" +
               std::to_string(r.m_nUidNext) + "/" + std::to_string(r.m_nUidValidity) + "/" +
               std::to_string(r.m_nUnseen);
    }
    case R::TYPE_EXISTS:
        return "EXISTS " +
               std::to_string(static_cast<const INetIMAPNumberResponse&>(rResponse).m_nNumber);
    case R::TYPE_RECENT:
        return "RECENT " +
               std::to_string(static_cast<const INetIMAPNumberResponse&>(rResponse).m_nNumber);
    case R::TYPE_EXPUNGE:
        return "EXPUNGE " +
               std::to_string(static_cast<const INetIMAPNumberResponse&>(rResponse).m_nNumber);
    case R::TYPE_CAPABILITY:
        return "CAPABILITY " +
               hex(static_cast<const INetIMAPCapabilityResponse&>(rResponse).m_nCapabilities);
    case R::TYPE_NAMESPACE:
    {
        auto& r = static_cast<const INetIMAPNamespaceResponse&>(rResponse);
        std::string s = "NAMESPACE";
        for (auto& l : r.m_aLists)
        {
            // A missing list becomes "(nil)" and a list without entries "()", so the two can be
            // told apart.
            s += " (";
            if (l)
                for (auto& n : *l)
                    s += "[" + str(n->m_aPrefix) + "|" +
                         (n->m_cDelimiter ? std::string(1, n->m_cDelimiter) : std::string()) + "]";
            else
                s += "nil";
            s += ")";
        }
        return s;
    }
    case R::TYPE_FETCH:
    {
        auto& r = static_cast<const INetIMAPFetchResponse&>(rResponse);
        // The item mask is printed whole, and each value below follows only if its bit is set, so
        // fields the response did not carry stay out of the text.
        std::string s = "FETCH " + std::to_string(r.m_nMessageNumber) + " items=" + hex(r.m_nItems);
        if (r.m_nItems & INetIMAPFetchResponse::ITEM_UID)
            s += " uid=" + std::to_string(r.m_nUID);
        if (r.m_nItems & INetIMAPFetchResponse::ITEM_RFC822_SIZE)
            s += " size=" + std::to_string(r.m_nRFC822Size);
        if (r.m_nItems & INetIMAPFetchResponse::ITEM_FLAGS)
            s += " flags=" + hex(r.m_nFlags) + "[" + keywords(r.m_aKeywords) + "]";
        // Only the date part is printed; a wrong time of day would not show here.
        if (r.m_nItems & INetIMAPFetchResponse::ITEM_INTERNALDATE)
            s += " internal=" + std::to_string(r.m_aInternalDate.GetDate());
        if (r.m_nItems & INetIMAPFetchResponse::ITEM_ENVELOPE)
            s += " env=" + hex(r.m_nEnvelope);
        for (auto& b : r.m_aBodySections)
        {
            // Section text 0 with numbers 1 and 2, origin 0 and a message gives " section(0.1.2
            // <0> msg)".
            s += " section(" + std::to_string(b->m_eSectionText);
            for (auto n : b->m_aSectionNumbers)
                s += "." + std::to_string(n);
            if (b->m_aHeaderFields.Count())
                s += str(b->m_aHeaderFields.toString());
            // A flag of its own decides this, since an origin of 0 is a real value and differs
            // from none.
            if (b->m_bOriginPresent)
                s += " <" + std::to_string(b->m_nOrigin) + ">";
            s += b->m_pMessage ? " msg" : " nil";
            s += ")";
        }
        return s;
    }
    }
    // Reached only for a type without a case above.
    return "?";
}

// A client fed from a test: records every response delivered, with the
// Link it went to (u: unsolicited, c: command).
struct Harness
{
    DmRef<INetIMAPClient_Impl> xClient{new INetIMAPClient_Impl};
    RecordingPort aPort;
    std::vector<std::string> aSeen;
    // Called for each response after it was recorded (copy what you need).
    std::function<void(const INetIMAPResponse&)> aOnResponse;

    long onUnsolicited(void* p) { return record('u', p); }
    long onCommand(void* p) { return record('c', p); }
    // The line is stored before the callback runs, so a callback already finds its own response at
    // the end of aSeen.
    long record(char cWhere, void* p)
    {
        auto& r = *static_cast<INetIMAPResponse*>(p);
        aSeen.push_back(std::string(1, cWhere) + " " + describe(r));
        if (aOnResponse)
            aOnResponse(r);
        return 0;
    }

    // The client keeps the address of aPort and a Link to this object, so a Harness must not be
    // copied or moved once built.
    Harness()
    {
        xClient->setParserPort(&aPort);
        xClient->setUnsolicitedLink(LINK(this, Harness, onUnsolicited), nullptr);
    }
    void greeting() { xClient->beginGreeting(LINK(this, Harness, onCommand), nullptr); }
    // Takes the client past its greeting and then clears both logs, so a test sees only what its
    // own bytes cause. Clearing has to come after the write, which records the greeting.
    void idle()
    {
        greeting();
        write("* OK hi\r\n");
        aSeen.clear();
        aPort.aLog.clear();
    }
    // The tag has to match the one in the tagged response the test writes later, "T1" unless it
    // passes another.
    void command(INetIMAPClient_Impl::State eState, const char* pTag = "T1")
    {
        xClient->beginCommand(eState, pTag, LINK(this, Harness, onCommand), nullptr);
    }
    void write(const std::string& s)
    {
        INetIMAPScanner& r = xClient->getScanner();
        std::size_t n = 0;
        // Writing at the scanner's current position makes successive calls one continuous stream.
        // A failed ASSERT leaves only this function, not the calling test.
        ASSERT_EQ(r.WriteAt(r.getPosition(), s.data(), s.size(), &n), ERRCODE_NONE);
        ASSERT_EQ(n, s.size());
    }
    // Each piece is a separate WriteAt, so the parser meets the cuts exactly where the test put
    // them.
    void write(const Chunks& a)
    {
        for (auto& s : a)
            write(s);
    }
};

// What a body stream saw: the size of every write, the bytes, whether it
// was deleted; it refuses writes when bFail is set.
struct StreamLog
{
    std::vector<std::size_t> aWrites;
    std::string aData;
    bool bFail = false;
    // A count rather than a flag, so that a test can require exactly one deletion.
    int nDeleted = 0;
};

// The log lives outside the stream, because tests read it after the stream is gone; it must
// outlive the stream, whose destructor still writes to it.
class RecordingStream : public DmStream
{
public:
    explicit RecordingStream(StreamLog& r) : m_rLog(r) {}
    ~RecordingStream() override { ++m_rLog.nDeleted; }

protected:
    size_t PutData(const void* p, size_t n) override
    {
        // Noted before the refusal check, so aWrites also lists writes that failed while aData
        // holds only accepted bytes.
        m_rLog.aWrites.push_back(n);
        if (m_rLog.bFail)
            return 0;
        m_rLog.aData.append(static_cast<const char*>(p), n);
        return n;
    }

private:
    StreamLog& m_rLog;
};

} // namespace inet::test
