// The POP3 connection against scripted servers: exact bytes on the wire and
// what real servers do not do (replies split at every byte, over-long
// lines, a close mid-response, a refusing message sink).
#include "support/line_recorder.hxx"
#include "support/scripted_server.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <gtest/gtest.h>

#include <memory>

using inet::INetCorePOP3Connection;
using inet::test::ScriptedServer;
using Peer = ScriptedServer::Peer;
using Recorder = inet::test::LineRecorder<INetCorePOP3Connection>;

namespace
{

// Opens a connection and runs the main loop until the final callback, returning its code: 1 when
// the greeting is accepted, -100 if Open refuses the call, -101 if nothing final comes in time.
// The connection keeps a bare pointer to r, so the tests declare r before x and it is destroyed
// after it.
int openTo(inet::ORef<INetCorePOP3Connection>& x, Recorder& r, unsigned short nPort)
{
    x = new INetCorePOP3Connection();
    EXPECT_TRUE(x->SetTerminateCallback(&Recorder::onTerminate, &r));
    return r.run([&] { return x->Open("127.0.0.1", nPort, &Recorder::onCommand, &r); });
}

const std::string aMessage = "From: a@example.test\r\n"
                             "Subject: hello\r\n"
                             "\r\n"
                             "..dotted line\r\n"
                             "body\r\n";

// Plays the server side as a fixed script: a greeting, then one command line taken before each
// reply. Replies depend on position and not on what was asked, so the order here must match the
// calls in WholeSessionOnTheWire. That test compares the commands themselves at its end.
void session(Peer& p, bool bBytewise)
{
    // Sent byte by byte, a line end or the closing dot can arrive in pieces, which the client has
    // to join again.
    auto out = [&](const std::string& s) { bBytewise ? p.sendBytewise(s) : p.send(s); };
    out("+OK POP3 ready\r\n");
    p.line();
    out("+OK send PASS\r\n");
    p.line();
    out("+OK logged in\r\n");
    p.line();
    out("+OK 2 messages\r\n1 120\r\n2 4500\r\n.\r\n");
    p.line();
    out("+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n");
    p.line();
    out("+OK 2 4500\r\n");
    p.line();
    // A line starting with a dot gets one more on the wire, so "..dotted line" travels with three
    // dots and cannot be taken for the lone dot that ends the reply.
    out("+OK message follows\r\nFrom: a@example.test\r\nSubject: hello\r\n\r\n"
        "...dotted line\r\nbody\r\n.\r\n");
    p.line();
    out("+OK\r\nFrom: a@example.test\r\nSubject: hello\r\n\r\n...dotted line\r\n.\r\n");
    p.line();
    out("-ERR no such message\r\n");
    p.line();
    out("+OK deleted\r\n");
    // After DELE 1 the server numbers from 2 on, and message 2 is 5 GB.
    p.line();
    out("+OK\r\n2 uid-two\r\n.\r\n");
    p.line();
    out("+OK 1 messages\r\n2 5000000000\r\n.\r\n");
    p.line();
    out("+OK bye\r\n");
}

// The parameter chooses how the server sends: false for whole replies, true for single bytes.
class Pop3Session : public ::testing::TestWithParam<bool>
{
};

// Walks one connection through its life from greeting to QUIT. Each r.run waits for the final
// callback before the next command starts, as the connection takes only one command at a time.
TEST_P(Pop3Session, WholeSessionOnTheWire)
{
    const bool bBytewise = GetParam();
    ScriptedServer s([&](Peer& p) { session(p, bBytewise); });
    Recorder r;
    inet::ORef<INetCorePOP3Connection> x;
    ASSERT_EQ(1, openTo(x, r, s.port()));
    // The text handed to the callback has lost its leading sign and its line end.
    EXPECT_EQ("OK POP3 ready", r.lastText());
    EXPECT_TRUE(x->IsOpen());
    EXPECT_FALSE(x->IsLoggedIn());

    ASSERT_EQ(1, r.run([&] { return x->LoginUser("alice", &Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsLoggedIn()); // between an accepted USER and PASS
    ASSERT_EQ(1, r.run([&] { return x->LoginPassword("s3cret", &Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsLoggedIn());

    inet::List aList;
    ASSERT_EQ(1, r.run([&] { return x->GetMailList(aList, &Recorder::onCommand, &r); }));
    ASSERT_EQ(2u, aList.Count());
    // The list holds untyped pointers, so the cast must name the type this call stores. The
    // entries belong to the caller, who deletes them.
    auto* e2 = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(1));
    EXPECT_EQ(2u, e2->m_nNumber);
    EXPECT_EQ(4500u, e2->m_nSize);
    delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(0));
    delete e2;

    inet::List aUids;
    ASSERT_EQ(1, r.run([&] { return x->GetUniqueIdList(aUids, &Recorder::onCommand, &r); }));
    ASSERT_EQ(2u, aUids.Count());
    // Here the list holds plain String objects without message numbers, unlike
    // GetUniqueIdEntryList further down.
    EXPECT_STREQ("uid-two", static_cast<inet::String*>(aUids.GetObject(1))->GetBuffer());
    delete static_cast<inet::String*>(aUids.GetObject(0));
    delete static_cast<inet::String*>(aUids.GetObject(1));

    INetCorePOP3MailListEntry aEntry;
    // The entry works both ways: its number selects the message, sent as "LIST 2", and the reply
    // fills in the size.
    aEntry.m_nNumber = 2;
    ASSERT_EQ(1, r.run([&] { return x->GetMailListEntry(aEntry, &Recorder::onCommand, &r); }));
    EXPECT_EQ(4500u, aEntry.m_nSize);

    {
        INetCoreRFC822Message aMsg;
        inet::DmMemoryStream aDoc;
        // Parsed header fields end up in aMsg and the body in aDoc. Both are declared before the
        // stream that feeds them, so they outlive it.
        aMsg.SetDocumentStream(&aDoc);
        INetCoreRFC822MessageStream aStrm;
        aStrm.SetTargetMessage(&aMsg);
        ASSERT_EQ(1, r.run([&] { return x->RetrieveMail(1, aStrm, &Recorder::onCommand, &r); }));
        EXPECT_STREQ("hello", aMsg.GetSubject().GetBuffer());
        // Only the body reaches the document, with one of the three dots removed and the closing
        // dot line left out.
        EXPECT_EQ("..dotted line\r\nbody\r\n",
                  std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize()));
        // The message is 61 bytes, or 62 with the doubled dot, so the bound holds whichever way
        // that dot is counted.
        EXPECT_GT(x->GetRetrieveCount(), 60u);
    }
    {
        INetCoreRFC822Message aMsg;
        inet::DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        INetCoreRFC822MessageStream aStrm;
        aStrm.SetTargetMessage(&aMsg);
        // Goes out as "TOP 1 1", so the reply carries one body line after the header.
        ASSERT_EQ(1, r.run([&] { return x->GetMailHeader(1, aStrm, &Recorder::onCommand, &r); }));
        EXPECT_STREQ("a@example.test", aMsg.GetFrom().GetBuffer());
    }
    // Code 0 reports a refusal by the server. The connection stays usable, as the next command
    // shows.
    ASSERT_EQ(0, r.run([&] { return x->DeleteMail(9, &Recorder::onCommand, &r); }));
    EXPECT_EQ("ERR no such message", r.lastText());
    ASSERT_EQ(1, r.run([&] { return x->DeleteMail(1, &Recorder::onCommand, &r); }));
    inet::List aNumbered;
    ASSERT_EQ(1,
              r.run([&] { return x->GetUniqueIdEntryList(aNumbered, &Recorder::onCommand, &r); }));
    ASSERT_EQ(1u, aNumbered.Count());
    auto* u = static_cast<INetCorePOP3UniqueIdEntry*>(aNumbered.GetObject(0));
    // The only entry is at index 0 but carries number 2, so after a deletion the position in the
    // list does not give the message number.
    EXPECT_EQ(2u, u->m_nNumber);
    EXPECT_STREQ("uid-two", u->m_aUid.GetBuffer());
    delete u;
    inet::List aBig;
    ASSERT_EQ(1, r.run([&] { return x->GetMailList(aBig, &Recorder::onCommand, &r); }));
    ASSERT_EQ(1u, aBig.Count());
    auto* b = static_cast<INetCorePOP3MailListEntry*>(aBig.GetObject(0));
    EXPECT_EQ(2u, b->m_nNumber);
    // Needs more than 32 bits: cut to 32, the size would read 705,032,704.
    EXPECT_EQ(5000000000u, b->m_nSize);
    delete b;
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
    EXPECT_FALSE(x->IsOpen());
    // The terminate callback is recorded apart from the result of Close, so it needs its own wait.
    ASSERT_TRUE(r.waitTerminate());
    EXPECT_EQ(-1, r.aTerminate[0]);

    // Comparing all received bytes at once also shows that nothing extra was sent between the
    // commands.
    EXPECT_EQ("USER alice\r\nPASS s3cret\r\nLIST\r\nUIDL\r\nLIST 2\r\nRETR 1\r\nTOP 1 1\r\n"
              "DELE 9\r\nDELE 1\r\nUIDL\r\nLIST\r\nQUIT\r\n",
              s.received());
}

INSTANTIATE_TEST_SUITE_P(WholeOrBytewise, Pop3Session, ::testing::Values(false, true));

TEST(Pop3Connection, RefusedCallsSendNothing)
{
    // The script has replies for USER and QUIT only, so a refused call that still sent something
    // would show in the bytes compared at the end.
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            p.send("+OK first\r\n");
            p.line();
            p.send("+OK bye\r\n");
        });
    Recorder r;
    inet::ORef<INetCorePOP3Connection> x;
    ASSERT_EQ(1, openTo(x, r, s.port()));
    // A line break in the name would put a second command, DELE 1, on the wire.
    EXPECT_FALSE(x->LoginUser("a\r\nDELE 1", &Recorder::onCommand, &r));
    EXPECT_FALSE(x->LoginUser("", &Recorder::onCommand, &r));
    EXPECT_FALSE(x->LoginUser("alice", nullptr, nullptr));
    // FromBytes with a length of 3 is needed to get the NUL into the password at all.
    EXPECT_FALSE(x->LoginPassword(inet::String::FromBytes("p\0w", 3), &Recorder::onCommand, &r));
    // With "PASS " and the line end this would be a command of 257 bytes.
    EXPECT_FALSE(x->LoginPassword(std::string(250, 'p').c_str(), &Recorder::onCommand, &r));
    EXPECT_FALSE(x->LoginSecure("alice", "pw", &Recorder::onCommand, &r));
    INetCorePOP3MailListEntry aZero;
    // A default-built entry selects no message: POP3 numbers them from 1, so 0 is refused here and
    // in the two calls below.
    EXPECT_FALSE(x->GetMailListEntry(aZero, &Recorder::onCommand, &r));
    EXPECT_FALSE(x->DeleteMail(0, &Recorder::onCommand, &r));
    INetCoreRFC822MessageStream aStrm;
    EXPECT_FALSE(x->RetrieveMail(0, aStrm, &Recorder::onCommand, &r));
    // One command at a time: the second is refused, the first goes on.
    ASSERT_TRUE(x->LoginUser("alice", &Recorder::onCommand, &r));
    EXPECT_FALSE(x->DeleteMail(1, &Recorder::onCommand, &r));
    // Open gave the first final result and USER gives the second.
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(1, r.lastCode());
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
    EXPECT_EQ("USER alice\r\nQUIT\r\n", s.received());
}

TEST(Pop3Connection, BadLoginIsNotLoggedIn)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            p.send("+OK\r\n");
            p.line();
            p.send("-ERR [AUTH] authentication failed\r\n");
            // Keeps the server side open after the refusal, so that the client is the one to end
            // the connection.
            p.closedWithin(5000);
        });
    Recorder r;
    inet::ORef<INetCorePOP3Connection> x;
    ASSERT_EQ(1, openTo(x, r, s.port()));
    ASSERT_EQ(1, r.run([&] { return x->LoginUser("alice", &Recorder::onCommand, &r); }));
    ASSERT_EQ(0, r.run([&] { return x->LoginPassword("wrong", &Recorder::onCommand, &r); }));
    EXPECT_EQ("ERR [AUTH] authentication failed", r.lastText());
    // An accepted USER already makes IsLoggedIn true, so the refused PASS has to take that back.
    EXPECT_FALSE(x->IsLoggedIn());
    x->Destroy();
    // After Destroy no callback can be registered any more.
    EXPECT_FALSE(x->SetRetrieveCallback(&Recorder::onTransfer, &r));
    EXPECT_FALSE(x->SetTerminateCallback(&Recorder::onTerminate, &r));
}

TEST(Pop3Connection, RefusingSinkReadsToTheEndAndStaysInStep)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            std::string aBody;
            // Makes about 50 KB, so much of the reply is still to be read once the sink has
            // refused.
            for (int i = 0; i < 2000; ++i)
                aBody += "line " + std::to_string(i) + " of the message\r\n";
            p.send("+OK\r\nSubject: x\r\n\r\n" + aBody + ".\r\n");
            p.line();
            p.send("+OK deleted\r\n");
            p.line();
            p.send("+OK bye\r\n");
        });
    Recorder r;
    inet::ORef<INetCorePOP3Connection> x;
    ASSERT_EQ(1, openTo(x, r, s.port()));
    ASSERT_TRUE(x->SetRetrieveCallback(&Recorder::onTransfer, &r));
    inet::test::RefusingSink aSink(1); // refuses everything after its first call
    // The server answered +OK, yet the result is 0 because the sink failed. The rest must still be
    // read up to the closing dot, or message lines would be taken for the next reply.
    ASSERT_EQ(0, r.run([&] { return x->RetrieveMail(1, aSink, &Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsOpen());
    // The next reply is read as the answer to DELE, not as leftover data.
    ASSERT_EQ(1, r.run([&] { return x->DeleteMail(1, &Recorder::onCommand, &r); }));
    EXPECT_EQ("OK deleted", r.lastText());
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

TEST(Pop3Connection, ProtocolFaultsEndTheCommand)
{
    // Replies that break the protocol end the command with 0, a lost connection with -1. The
    // over-long status line is 706 bytes with its line end.
    struct
    {
        const char* pName;
        std::string aReply;
        bool bClose; // the server closes after the reply
        int nCode;
    } aCases[] = {
        {"over-long status", "+OK " + std::string(700, 'x') + "\r\n", false, 0},
        {"no sign", "OK fine\r\n", false, 0},
        {"data after single line", "+OK deleted\r\nextra\r\n", false, 0},
        {"close mid-response", "+OK\r\nSubject: x\r\n\r\nhalf", true, -1},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        // Only RETR expects more after the status line, so the case cut off mid-response needs it.
        // The others use DELE, whose reply is a single line.
        const bool bRetr = c.bClose;
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send("+OK ready\r\n");
                p.line();
                p.send(c.aReply);
                // Returning from the script closes the server side. Waiting here makes sure it is
                // the client that closes after a faulty reply.
                if (!c.bClose)
                    p.closedWithin(5000);
            });
        Recorder r;
        inet::ORef<INetCorePOP3Connection> x;
        ASSERT_EQ(1, openTo(x, r, s.port()));
        INetCoreRFC822Message aMsg;
        INetCoreRFC822MessageStream aStrm;
        aStrm.SetTargetMessage(&aMsg);
        int nCode = r.run(
            [&]
            {
                return bRetr ? x->RetrieveMail(1, aStrm, &Recorder::onCommand, &r)
                             : x->DeleteMail(1, &Recorder::onCommand, &r);
            });
        EXPECT_EQ(c.nCode, nCode);
        EXPECT_FALSE(x->IsOpen()); // out of step: the connection is closed
    }
}

TEST(Pop3Connection, ConnectFailureEndsOpen)
{
    // A port nobody listens on: bound once, then closed.
    unsigned short nPort;
    {
        // Leaving the block destroys the server and frees its port, while nPort keeps the number.
        ScriptedServer s([](Peer&) {});
        nPort = s.port();
    }
    Recorder r;
    inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    // Missing host or port makes Open return false at once, so no callback is counted before the
    // real attempt.
    EXPECT_FALSE(x->Open("", 0, &Recorder::onCommand, &r));
    EXPECT_FALSE(x->Open("127.0.0.1", 0, nullptr, nullptr));
    int n = r.run([&] { return x->Open("127.0.0.1", nPort, &Recorder::onCommand, &r); });
    // Either code is accepted for the failed connect. What matters is that a final callback comes
    // and the connection is not open.
    EXPECT_TRUE(n == -5 || n == -1) << n;
    EXPECT_FALSE(x->IsOpen());
}

} // namespace
