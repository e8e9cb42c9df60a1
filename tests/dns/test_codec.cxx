/*
 * Checks a DNS resolver's building blocks against fixed expected values: host entries, query
 * encoding, name and record decoding, response checking, dotted-quad text, host name rules and the
 * cache. Malformed input is built byte by byte with DnsWire, so a row can place a wrong length,
 * count or pointer exactly where it matters. Most tests are tables whose rows carry a label or the
 * input text that is printed on a mismatch. Time is passed in as an argument, so expiry is tested
 * without waiting. Decoded records come back as raw pointers that the tests delete, while records
 * given to the cache are not deleted here.
 */
#include "dns/cache.hxx"
#include "dns/codec.hxx"
#include "support/dnswire.hxx"

#include <inet/dns/hostentry.hxx>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace inet;
using inet::test::DnsWire;

namespace
{

const int64_t NOW = 1000000;

// Returns the encoded query cut to the length actually written, or an empty vector if encoding
// fails, so a failed call shows up as a size or content mismatch in the caller.
std::vector<uint8_t> query(const char* pName, uint16_t nType, uint16_t nId = 0x1234)
{
    std::vector<uint8_t> aBuf(512);
    uint16_t nLen = 0;
    if (!dns::generateQuery(nId, nType, 1, pName, aBuf.data(), uint16_t(aBuf.size()), nLen))
        return {};
    aBuf.resize(nLen);
    return aBuf;
}

} // namespace

TEST(DnsHostEntry, StripsSpacesAndCopiesDeeply)
{
    // Spaces inside the name go as well as those at the ends. The canonical name starts out null
    // and the dotted address starts as an empty string.
    INetCoreDNSHostEntry a(" ex am ple.test ", 25);
    EXPECT_STREQ("example.test", a.m_pHostName);
    EXPECT_EQ(nullptr, a.m_pCanonicalName);
    EXPECT_EQ(0, a.m_aDottedAddr[0]);
    a.setCanonicalName("canon.test");
    // The address is a number with the first octet in the top byte, so 0x0A000001 reads as
    // 10.0.0.1.
    a.setAddress(0x0A000001);

    // Each copy must own its strings. Sharing the pointer would leave one entry with a dangling
    // name once the other is changed or destroyed, hence the check that the pointers differ.
    INetCoreDNSHostEntry b(a);
    EXPECT_NE(a.m_pHostName, b.m_pHostName);
    EXPECT_STREQ("example.test", b.m_pHostName);
    EXPECT_STREQ("canon.test", b.m_pCanonicalName);
    EXPECT_STREQ("10.0.0.1", b.m_aDottedAddr);
    EXPECT_EQ(25, b.m_nPort);

    INetCoreDNSHostEntry c(nullptr, 0);
    EXPECT_EQ(nullptr, c.m_pHostName);
    c = a;
    EXPECT_STREQ("canon.test", c.m_pCanonicalName);
    INetCoreDNSHostEntry d("x", 1);
    c = d; // a null source string frees and nulls the target's
    EXPECT_EQ(nullptr, c.m_pCanonicalName);
    EXPECT_STREQ("x", c.m_pHostName);
    // Assigning an entry to itself must keep its strings. Freeing the target's name before copying
    // the source's would read freed memory here, because both are the same object.
    INetCoreDNSHostEntry& rSelf = c;
    c = rSelf;
    EXPECT_STREQ("x", c.m_pHostName);
}

TEST(DnsQuery, ExactBytes)
{
    // Twelve header bytes come first: the id 0x1234, flags 0x0100 (recursion desired), one
    // question and three zero counts. Then come the labels 1 "a" and 2 "bc", the root zero, and
    // type 1 and class 1 as big-endian pairs, 22 bytes in total.
    const std::vector<uint8_t> aExpected = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x01, 0x61, 0x02, 0x62,
                                            0x63, 0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(aExpected, query("a.bc", 1));
    // One trailing dot is dropped.
    EXPECT_EQ(aExpected, query("a.bc.", 1));

    std::vector<uint8_t> aPtr = query("1.0.0.10.IN-ADDR.ARPA", 12, 0xBEEF);
    // The extra 18 bytes are the 12-byte header, the first label's length byte, the closing zero,
    // and 4 bytes of type and class. The dots need no extra room, since each one's place is taken
    // by the next label's length.
    ASSERT_EQ(std::strlen("1.0.0.10.IN-ADDR.ARPA") + 18, aPtr.size());
    EXPECT_EQ(0xBE, aPtr[0]);
    EXPECT_EQ(0xEF, aPtr[1]);
    // The last four bytes are type then class, so the third from the end is the low byte of the
    // type.
    EXPECT_EQ(12, aPtr[aPtr.size() - 3]);
    // The literal is split because an octal escape would swallow a digit that follows it: "\11" is
    // one character, not a length and a "1". The 23 bytes compared include the literal's own NUL,
    // which stands for the root label.
    EXPECT_EQ(0, std::memcmp(aPtr.data() + 12,
                             "\1"
                             "1\1"
                             "0\1"
                             "0\2"
                             "10\7IN-ADDR\4ARPA",
                             23));
}

TEST(DnsQuery, BufferTooSmall)
{
    // One byte less than the 22 that "a.bc" needs. The call fails but still reports the needed
    // length, and it does the same for a null buffer.
    unsigned char aBuf[21];
    uint16_t nLen = 0;
    EXPECT_FALSE(dns::generateQuery(0x1234, 1, 1, "a.bc", aBuf, sizeof(aBuf), nLen));
    EXPECT_EQ(22, nLen);
    EXPECT_FALSE(dns::generateQuery(0x1234, 1, 1, "a.bc", nullptr, 512, nLen));
    EXPECT_EQ(22, nLen);
}

TEST(DnsQuery, RejectsNamesThatCannotBeEncoded)
{
    const std::string a63(63, 'a'), a64(64, 'a');
    std::string aLong;
    while (aLong.size() < 260)
        aLong += "abcdefghi.";
    // Limits are tested on both sides. A label may have 63 characters but not 64. Three labels of
    // 63 plus one of 61 take 3 * 64 + 62 + 1 = 255 bytes in wire form, the largest allowed, and
    // one more character makes 256.
    const struct
    {
        std::string aName;
        bool bOk;
    } aCases[] = {
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"a.b..", false},
        {a63 + ".x", true},
        {a64 + ".x", false},
        {aLong, false},
        {"a\r\nb", false},
        {a63 + "." + a63 + "." + a63 + "." + std::string(61, 'b'), true},
        {a63 + "." + a63 + "." + a63 + "." + std::string(62, 'b'), false},
    };
    for (const auto& r : aCases)
    {
        unsigned char aBuf[512];
        // Starts at a value no case expects, so the zero check below proves that the call wrote to
        // it. A bad name reports 0, unlike a short buffer, which reports the size needed.
        uint16_t nLen = 99;
        EXPECT_EQ(r.bOk, dns::generateQuery(1, 1, 1, r.aName.c_str(), aBuf, sizeof(aBuf), nLen))
            << r.aName;
        if (!r.bOk)
        {
            EXPECT_EQ(0, nLen) << r.aName;
        }
    }
}

TEST(DnsExpand, PointersAndMalformedNames)
{
    struct Case
    {
        const char* pWhat;
        DnsWire aMsg;
        size_t nPos;
        // Offset just after the name where it stands in the message. After a pointer, this is the
        // byte behind the pointer, not the end of the name it leads to.
        long nEnd; // -1 malformed
        const char* pText;
    };
    std::vector<Case> aCases;
    {
        DnsWire w;
        w.header(0, 0, 0, 0).name("example.test"); // offset 12
        size_t nPos = w.size();
        // The name starts at 26, after 14 bytes of "example.test". The label takes 4 bytes and the
        // pointer 2, so reading resumes at 32 although the text continues from offset 12.
        w.u8(3).raw("www").pointer(12);
        aCases.push_back({"label then pointer", w, nPos, long(nPos + 6), "www.example.test"});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).pointer(12);
        aCases.push_back({"self pointer", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // The pointer at 14 leads back to 12, the start of the labels being read, so following it
        // would add "a" again and again.
        w.header(0, 0, 0, 0).u8(1).raw("a").pointer(12);
        aCases.push_back({"pointer into own run", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // Offset 16 holds the final zero byte, which on its own would read as a valid root name.
        // The case therefore fails on the pointer's direction and not on what it points to.
        w.header(0, 0, 0, 0).pointer(16).u8(1).raw("b").u8(0);
        aCases.push_back({"forward pointer", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // The top two bits of a length byte select its kind: 00 is a label and 11 a pointer.
        // Masking 0x41 down to length 1 would make this name look valid, so 01 here and 10 in the
        // next case must be refused outright.
        w.header(0, 0, 0, 0).u8(0x41).raw("x").u8(0);
        aCases.push_back({"reserved label type 0x40", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).u8(0x81).raw("x").u8(0);
        aCases.push_back({"reserved label type 0x80", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // The explicit length keeps the bytes after the NUL. Expanded names are C strings, so
        // accepting this label would silently shorten it to "a".
        w.header(0, 0, 0, 0).u8(3).raw(std::string("a\0b", 3)).u8(0);
        aCases.push_back({"label with NUL", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // Once expanded, a dot inside a label could not be told apart from a separator, so "a.b"
        // as one label would pass for two.
        w.header(0, 0, 0, 0).u8(3).raw("a.b").u8(0);
        aCases.push_back({"label with dot", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).u8(2).raw("a\n").u8(0);
        aCases.push_back({"label with control byte", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).u8(5).raw("abc");
        aCases.push_back({"label past the end", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).u8(3).raw("abc");
        aCases.push_back({"no terminating zero", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        w.header(0, 0, 0, 0).u8(0xC0);
        aCases.push_back({"half a pointer", w, 12, -1, nullptr});
    }
    {
        DnsWire w;
        // The root name is valid and expands to an empty string. Success is told by the end
        // offset, 13, and not by the text being non-empty.
        w.header(0, 0, 0, 0).u8(0);
        aCases.push_back({"root", w, 12, 13, ""});
    }
    {
        // 5 labels of 63 bytes: 320 bytes of wire form.
        DnsWire w;
        w.header(0, 0, 0, 0);
        for (int i = 0; i < 5; ++i)
            w.u8(63).raw(std::string(63, 'x'));
        w.u8(0);
        aCases.push_back({"over 255 bytes", w, 12, -1, nullptr});
    }
    {
        // A chain of backward pointers, each adding one label, is bounded.
        DnsWire w;
        // The last name expands to 70 "y" labels and one "z", which is 70 * 2 + 2 + 1 = 143 bytes
        // uncompressed. That is below 255, so the length limit does not stop it and the number of
        // jumps has to be bounded as well.
        w.header(0, 0, 0, 0).u8(1).raw("z").u8(0);
        size_t nPrev = 12;
        for (int i = 0; i < 70; ++i)
        {
            size_t nHere = w.size();
            w.u8(1).raw("y").pointer(uint16_t(nPrev));
            nPrev = nHere;
        }
        aCases.push_back({"long pointer chain", w, nPrev, -1, nullptr});
    }
    for (const Case& r : aCases)
    {
        char aOut[dns::NAME_BUFFER];
        long nEnd = dns::expandName(r.aMsg.data(), r.aMsg.size(), r.nPos, aOut, sizeof(aOut));
        EXPECT_EQ(r.nEnd, nEnd) << r.pWhat;
        if (r.pText && nEnd >= 0)
        {
            EXPECT_STREQ(r.pText, aOut) << r.pWhat;
        }
        // The same name in a message cut one byte short never reads on.
        if (r.nEnd > 0)
        {
            EXPECT_EQ(
                -1, dns::expandName(r.aMsg.data(), size_t(r.nEnd) - 1, r.nPos, aOut, sizeof(aOut)))
                << r.pWhat;
        }
    }
}

TEST(DnsRecord, DecodingRules)
{
    struct Case
    {
        const char* pWhat;
        DnsWire aRecord; // written after a 12-byte header
        bool bOk;
        uint16_t nType;
        int64_t nTtl;
    };
    auto rec = [] { return DnsWire().header(0, 0, 0, 0); };
    // An address must have exactly 4 bytes of data; the 3 and 5 byte rows do contain all the bytes
    // they announce, so only the length is wrong. A TTL with the top bit set counts as 0, and
    // larger ones are cut to 86400 seconds. Data of other types may be empty, but a name must end
    // within its rdlength even if the message goes on.
    std::vector<Case> aCases = {
        {"address", rec().a("h.test", 0x0A000001, 60), true, 1, 60},
        {"address of 5 bytes", rec().name("h.test").rr(1, 60, 5).u32(1).u8(0), false, 0, 0},
        {"address of 3 bytes", rec().name("h.test").rr(1, 60, 3).u16(1).u8(0), false, 0, 0},
        {"rdlength past the end", rec().name("h.test").rr(16, 60, 40).raw("short"), false, 0, 0},
        {"TTL with the top bit", rec().a("h.test", 1, 0x80000000u), true, 1, 0},
        {"TTL capped at a day", rec().a("h.test", 1, 0x7FFFFFFFu), true, 1, 86400},
        {"alias", rec().alias("h.test", 5, "c.test"), true, 5, 300},
        {"name running out of rdata", rec().name("h.test").rr(5, 60, 3).u8(6).raw("c.test").u8(0),
         false, 0, 0},
        {"raw data", rec().name("h.test").rr(16, 60, 3).raw("abc"), true, 16, 60},
        {"empty raw data", rec().name("h.test").rr(16, 60, 0), true, 16, 60},
    };
    for (const Case& r : aCases)
    {
        // Starts as null because a failed decode must leave no record behind. On success the
        // caller owns the record and deletes it below.
        INetDNSEntry_Impl* p = nullptr;
        long nEnd = dns::createRecord(p, r.aRecord.data(), r.aRecord.size(), 12, NOW);
        EXPECT_EQ(r.bOk, nEnd >= 0) << r.pWhat;
        EXPECT_EQ(r.bOk, p != nullptr) << r.pWhat;
        if (p)
        {
            // The record is the last thing in the message, so the returned offset must be the
            // message size.
            EXPECT_EQ(long(r.aRecord.size()), nEnd) << r.pWhat;
            EXPECT_EQ(r.nType, p->m_nType) << r.pWhat;
            EXPECT_EQ(NOW + r.nTtl, p->m_nExpires) << r.pWhat;
            EXPECT_STREQ("h.test", p->m_pName) << r.pWhat;
            if (r.nType == 5)
            {
                EXPECT_STREQ("c.test", p->getTarget());
            }
            delete p;
        }
    }
}

namespace
{

struct Checked
{
    dns::Verdict eVerdict;
    std::vector<std::string> aChain; // "type owner -> data"
};

// Runs checkResponse and turns the records into text, so that tests can compare whole chains as
// strings. The defaults match the id 7, name and type used by the verdict table.
Checked check(const DnsWire& w, uint16_t nType = 1, const char* pName = "www.test",
              uint16_t nId = 7)
{
    std::vector<INetDNSEntry_Impl*> aChain;
    Checked c{dns::checkResponse(w.data(), w.size(), nId, nType, pName, NOW, aChain), {}};
    for (INetDNSEntry_Impl* p : aChain)
    {
        std::string s = std::to_string(p->m_nType) + " " + p->m_pName + " -> ";
        // Address records hold a number and are formatted here; the other records in these chains
        // hold a target name.
        if (p->m_nType == 1)
        {
            char aText[16];
            dns::formatDottedQuad(p->getAddress(), aText);
            s += aText;
        }
        else
            s += p->getTarget();
        c.aChain.push_back(s);
        delete p;
    }
    return c;
}

} // namespace

TEST(DnsResponse, ChainFromTheAnswerSection)
{
    DnsWire w;
    // The header counts say 1 question, 4 answers, 1 authority and 1 additional record, and the
    // records below follow in that order. The counts alone decide which section a record belongs
    // to.
    w.header(7, 0x8180, 1, 4, 1, 1).question("WWW.test", 1);
    w.alias("www.test", 5, "mid.test").alias("mid.test", 5, "end.test");
    w.a("end.test", 0x0A000001).a("end.test", 0x0A000002);
    w.alias("test", 2, "ns.test").a("ns.test", 0x0A000009);
    // The name asked for differs from the question in case and by a trailing dot, and still
    // matches. The chain holds the aliases in order and just the first of the two addresses; the
    // name server records are left out.
    Checked c = check(w, 1, "www.Test.");
    EXPECT_EQ(dns::Verdict::Answered, c.eVerdict);
    std::vector<std::string> aExpected = {"5 www.test -> mid.test", "5 mid.test -> end.test",
                                          "1 end.test -> 10.0.0.1"};
    EXPECT_EQ(aExpected, c.aChain);

    DnsWire ptr;
    ptr.header(7, 0x8180, 1, 1).question("1.0.0.10.in-addr.arpa", 12);
    ptr.alias("1.0.0.10.in-addr.arpa", 12, "host.test");
    c = check(ptr, 12, "1.0.0.10.IN-ADDR.ARPA");
    EXPECT_EQ(dns::Verdict::Answered, c.eVerdict);
    EXPECT_EQ(std::vector<std::string>{"12 1.0.0.10.in-addr.arpa -> host.test"}, c.aChain);
}

TEST(DnsResponse, VerdictTable)
{
    // Builds a header and a matching question. The answer count is given separately from the
    // answers appended later, so a row can make them disagree.
    auto base = [](uint16_t nFlags, uint16_t nAn)
    {
        DnsWire w;
        w.header(7, nFlags, 1, nAn).question("www.test", 1);
        return w;
    };
    struct Case
    {
        const char* pWhat;
        DnsWire aMsg;
        dns::Verdict eVerdict;
    };
    // Ignore means the message does not belong to this query: too short for a header, another id,
    // or a missing or different question. Failed means that id and question match but nothing
    // usable follows, such as an error code, a wrong opcode or a broken record. The question takes
    // 14 bytes after the header, so the first answer starts at 26; pointer(26) there refers to
    // itself, while pointer(12) reuses the question's name.
    std::vector<Case> aCases = {
        {"short header", DnsWire().u16(7).u16(0x8180), dns::Verdict::Ignore},
        {"wrong id", DnsWire().header(8, 0x8180, 1, 1).question("www.test", 1).a("www.test", 1),
         dns::Verdict::Ignore},
        {"wrong question name",
         DnsWire().header(7, 0x8180, 1, 1).question("evil.test", 1).a("www.test", 1),
         dns::Verdict::Ignore},
        {"wrong question type",
         DnsWire().header(7, 0x8180, 1, 1).question("www.test", 28).a("www.test", 1),
         dns::Verdict::Ignore},
        {"no question", DnsWire().header(7, 0x8180, 0, 1).a("www.test", 1), dns::Verdict::Ignore},
        {"NXDOMAIN with SOA",
         DnsWire()
             .header(7, 0x8183, 1, 0, 1)
             .question("www.test", 1)
             .name("test")
             .rr(6, 60, 4)
             .u32(0),
         dns::Verdict::Failed},
        {"REFUSED", base(0x8185, 0), dns::Verdict::Failed},
        {"SERVFAIL with an address", base(0x8182, 1).a("www.test", 1), dns::Verdict::Failed},
        {"query, not a response", base(0x0100, 1).a("www.test", 1), dns::Verdict::Failed},
        {"opcode 2", base(0x9000, 1).a("www.test", 1), dns::Verdict::Failed},
        {"CNAME only", base(0x8180, 1).alias("www.test", 5, "other.test"), dns::Verdict::Failed},
        {"address for another name", base(0x8180, 1).a("other.test", 1), dns::Verdict::Failed},
        {"class CH", base(0x8180, 1).name("www.test").rr(1, 60, 4, 3).u32(1), dns::Verdict::Failed},
        {"answer count too high", base(0x8180, 2).a("www.test", 1), dns::Verdict::Failed},
        {"rdlength over the end", base(0x8180, 1).name("www.test").rr(1, 60, 4).u16(1),
         dns::Verdict::Failed},
        {"pointer loop in the answer", base(0x8180, 1).pointer(26).rr(1, 60, 4).u32(1),
         dns::Verdict::Failed},
        {"CNAME loop",
         base(0x8180, 2).alias("www.test", 5, "b.test").alias("b.test", 5, "www.test"),
         dns::Verdict::Failed},
        {"usable", base(0x8180, 1).a("www.test", 0x7F000001), dns::Verdict::Answered},
        {"usable with compressed owner", base(0x8180, 1).pointer(12).rr(1, 60, 4).u32(1),
         dns::Verdict::Answered},
    };
    for (const Case& r : aCases)
    {
        Checked c = check(r.aMsg);
        EXPECT_EQ(int(r.eVerdict), int(c.eVerdict)) << r.pWhat;
        if (c.eVerdict != dns::Verdict::Answered)
        {
            EXPECT_TRUE(c.aChain.empty()) << r.pWhat;
        }
    }
}

TEST(DnsResponse, ChainLongerThanEightAliasesIsUnusable)
{
    // With 8 aliases, n0 leads to n8, which has the address, and the answer is accepted. One more
    // alias makes the same kind of chain fail, although every record in it is valid.
    for (int nAliases : {8, 9})
    {
        DnsWire w;
        w.header(7, 0x8180, 1, uint16_t(nAliases + 1)).question("n0.test", 1);
        for (int i = 0; i < nAliases; ++i)
            w.alias("n" + std::to_string(i) + ".test", 5, "n" + std::to_string(i + 1) + ".test");
        w.a("n" + std::to_string(nAliases) + ".test", 1);
        Checked c = check(w, 1, "n0.test");
        EXPECT_EQ(nAliases <= 8 ? dns::Verdict::Answered : dns::Verdict::Failed, c.eVerdict)
            << nAliases;
    }
}

TEST(DnsDottedQuad, ParseTable)
{
    const struct
    {
        const char* pText;
        uint32_t nAddr;
    } aCases[] = {
        {"10.0.0.1", 0x0A000001},
        {"127.0.0.1", 0x7F000001},
        {"0.0.0.0", 0},
        {"", 0},
        {"1.2.3", 0xFFFFFFFF},
        {"1.2.3.4.5", 0xFFFFFFFF},
        {"1.256.0.1", 0xFFFFFFFF},
        {"1.2.3.x", 0xFFFFFFFF},
        {"1..2.3", 0xFFFFFFFF},
        {"1.2.3.4.", 0xFFFFFFFF},
        {"0001.2.3.4", 0xFFFFFFFF},
        {"001.002.003.004", 0x01020304},
        {"-1.2.3.4", 0xFFFFFFFF},
        {"1.2.3.4 ", 0xFFFFFFFF},
        {"255.255.255.255", 0xFFFFFFFF},
        {"www.test", 0xFFFFFFFF},
        {"100000000000.1.1.1", 0xFFFFFFFF},
    };
    for (const auto& r : aCases)
        EXPECT_EQ(r.nAddr, dns::parseDottedQuad(r.pText)) << r.pText;
}

TEST(DnsDottedQuad, FormatAndReverseName)
{
    char aText[16];
    dns::formatDottedQuad(0xFFFFFFFF, aText);
    EXPECT_STREQ("255.255.255.255", aText);
    // The longest result, four octets of 255 with the suffix, has 28 characters and a NUL, so 32
    // bytes are enough. The octets are written lowest byte first.
    char aReverse[32];
    dns::reverseName(0x0A000001, aReverse);
    EXPECT_STREQ("1.0.0.10.IN-ADDR.ARPA", aReverse);
    dns::reverseName(0xFFFFFFFF, aReverse);
    EXPECT_STREQ("255.255.255.255.IN-ADDR.ARPA", aReverse);
}

TEST(DnsHostName, LdhOnly)
{
    // Stricter than what a query accepts: a trailing dot is refused here, while generateQuery
    // drops one. Hyphens may not begin or end a label, and underscores, spaces and line breaks are
    // refused.
    const struct
    {
        const char* pName;
        bool bOk;
    } aCases[] = {
        {"vm", true},       {"mail.example.test", true}, {"a-b.c1", true},    {"", false},
        {"-a.test", false}, {"a-.test", false},          {"a..test", false},  {"a.test.", false},
        {"a b", false},     {"a\r\nMAIL", false},        {"a_b.test", false}, {"<x>", false},
    };
    for (const auto& r : aCases)
        EXPECT_EQ(r.bOk, dns::isHostName(r.pName)) << r.pName;
    EXPECT_FALSE(dns::isHostName((std::string(64, 'a') + ".test").c_str()));
}

TEST(DnsCache, LookupRules)
{
    INetDNSCache_Impl aCache(4);
    INetCoreDNSHostEntry e("x", 0);
    // The name "localhost" is present without any insertion and is found regardless of case.
    // Status 1 is a fresh hit, -1 a null argument and -2 no usable record.
    EXPECT_EQ(1, aCache.lookup("LOCALHOST", 1, &e, NOW));
    EXPECT_STREQ("127.0.0.1", e.m_aDottedAddr);
    EXPECT_EQ(-1, aCache.lookup(nullptr, 1, &e, NOW));
    EXPECT_EQ(-1, aCache.lookup("a", 1, nullptr, NOW));
    EXPECT_EQ(-2, aCache.lookup("www.test", 1, &e, NOW));

    // Alias to an address; the first record of a name wins.
    aCache.insertHostAddr("www.test", "real.test", 0x0A000001, 60, NOW);
    aCache.insertHostAddr("real.test", nullptr, 0x0A000002, 60, NOW);
    INetCoreDNSHostEntry f("www.test", 0);
    EXPECT_EQ(1, aCache.lookup("www.TEST", 1, &f, NOW));
    EXPECT_STREQ("10.0.0.1", f.m_aDottedAddr);
    EXPECT_STREQ("real.test", f.m_pCanonicalName);
    // A pointer question does not fit an address chain.
    EXPECT_EQ(-2, aCache.lookup("www.test", 12, &f, NOW));

    // Just expired: served once with status 2, then gone (with its alias).
    EXPECT_EQ(2, aCache.lookup("www.test", 1, &f, NOW + 61));
    EXPECT_EQ(-2, aCache.lookup("www.test", 1, &f, NOW + 61));
    EXPECT_EQ(-2, aCache.lookup("real.test", 1, &f, NOW + 61));
    // The built-in record never expires.
    EXPECT_EQ(1, aCache.lookup("localhost", 1, &f, NOW + 100000000));
}

TEST(DnsCache, ExpiredRecordIsReplacedAndCapEvictsLeastRecentlyUsed)
{
    INetDNSCache_Impl aCache(3);
    INetCoreDNSHostEntry e("x", 0);
    aCache.insertHostAddr("a.test", nullptr, 1, 10, NOW);
    aCache.insertHostAddr("a.test", nullptr, 2, 10, NOW); // first wins
    EXPECT_EQ(1, aCache.lookup("a.test", 1, &e, NOW));
    EXPECT_STREQ("0.0.0.1", e.m_aDottedAddr);
    // The record from NOW with TTL 10 ran out at NOW + 10. One second later it no longer blocks a
    // new one, so address 3 takes its place where address 2 was refused.
    aCache.insertHostAddr("a.test", nullptr, 3, 10, NOW + 11); // expired one replaced
    EXPECT_EQ(1, aCache.lookup("a.test", 1, &e, NOW + 11));
    EXPECT_STREQ("0.0.0.3", e.m_aDottedAddr);

    aCache.insertHostAddr("b.test", nullptr, 4, 100, NOW);
    aCache.insertHostAddr("c.test", nullptr, 5, 100, NOW);
    EXPECT_EQ(1, aCache.lookup("a.test", 1, &e, NOW)); // a becomes most recent
    // The cache holds three names, and b.test is now the one unused for longest, so adding d.test
    // drops it. The localhost record does not count towards the limit and is not evicted, which
    // gives a size of 4.
    aCache.insertHostAddr("d.test", nullptr, 6, 100, NOW);
    EXPECT_EQ(4u, aCache.cacheSize()); // three names and localhost
    EXPECT_EQ(-2, aCache.lookup("b.test", 1, &e, NOW));
    EXPECT_EQ(1, aCache.lookup("a.test", 1, &e, NOW));
    EXPECT_EQ(1, aCache.lookup("localhost", 1, &e, NOW));
}

TEST(DnsCache, AliasLoopsAndUnresolvedTypes)
{
    INetDNSCache_Impl aCache;
    INetCoreDNSHostEntry e("x", 0);
    auto alias = [&](const char* pOwner, const char* pTarget)
    {
        // The constructor takes an absolute expiry time, not a TTL. The data length includes the
        // NUL, so the stored target is a complete C string.
        auto* p = new INetDNSEntry_Impl(pOwner, dns::TYPE_CNAME, dns::CLASS_IN, NOW + 100);
        p->setData(pTarget, uint16_t(std::strlen(pTarget) + 1));
        return aCache.insertRecord(p, NOW);
    };
    EXPECT_TRUE(alias("loop1.test", "loop2.test"));
    EXPECT_TRUE(alias("loop2.test", "loop1.test"));
    // Insertion accepts both halves of the loop, as neither is wrong alone. The lookup has to
    // notice the cycle and end with -2 instead of following it forever.
    EXPECT_EQ(-2, aCache.lookup("loop1.test", 1, &e, NOW));

    auto* pMx = new INetDNSEntry_Impl("mx.test", 15, dns::CLASS_IN, NOW + 100);
    EXPECT_TRUE(aCache.insertRecord(pMx, NOW));
    // Status 3 reports a record of a type that cannot answer the question. The lookup also removes
    // it, so asking again gives -2.
    EXPECT_EQ(3, aCache.lookup("mx.test", 1, &e, NOW));
    EXPECT_EQ(-2, aCache.lookup("mx.test", 1, &e, NOW));

    // Class 3 is not the Internet class, so the cache refuses the record even though its type is
    // an ordinary address.
    auto* pChaos = new INetDNSEntry_Impl("ch.test", 1, 3, NOW + 100);
    EXPECT_FALSE(aCache.insertRecord(pChaos, NOW));
}
