/*
 * Checks the LDAP message classes from the caller's side. Requests are put together with setters,
 * encoded, and compared with bytes spelled out in hex; in the other direction, encoded bytes are
 * decoded and read back with getters. The helpers below carry that path: encodedData asks for the
 * length and then for the bytes, and decode turns bytes into a message the test owns. The
 * remaining tests cover the edges: incomplete requests, refused empty strings, short buffers,
 * partial input, and sizes beyond 16 bits.
 */
#include "ldap/ldapwire.hxx"

#include <inet/ldap/ldapmessage.hxx>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using inet::String;
using namespace inet::test;

namespace
{

// Takes the length first and then the bytes into a buffer of exactly that size. An incomplete
// message has length 0 and comes back as no bytes, as does one whose written count differs from
// the announced length.
Bytes encodedData(const INetCoreLDAPMessage& m)
{
    Bytes b(m.GetEncodedLength());
    if (b.empty() || m.GetEncodedData(b.data(), b.size()) != b.size())
        return {};
    return b;
}

std::string hexOf(const INetCoreLDAPMessage& m)
{
    return toHex(encodedData(m));
}

INetCoreLDAPAttributeValuePair pair(const char* pType, const char* pValue)
{
    INetCoreLDAPAttributeValuePair p;
    p.SetType(pType);
    p.SetValue(pValue);
    return p;
}

// A search with every field set but the filter.
void fill(INetCoreLDAPSearchRequestMessage& s, unsigned short nId = 2)
{
    // Each of these fields counts as missing until it is set, even where the value is 0, so the
    // two limits are set explicitly.
    s.SetMessageID(nId);
    s.SetBaseObject("o=x");
    s.SetScope(SCOPE_WHOLE_SUBTREE);
    s.SetDerefAlias(DEREF_NEVER);
    s.SetSizeLimit(0);
    s.SetTimeLimit(0);
}

// The caller owns the result, which is null if b holds no whole message. The call advances only
// the local p, so a test that needs to know how much was consumed calls CreateFromEncodedData
// itself.
std::unique_ptr<INetCoreLDAPMessage> decode(const Bytes& b)
{
    const unsigned char* p = b.data();
    return std::unique_ptr<INetCoreLDAPMessage>(
        INetCoreLDAPMessage::CreateFromEncodedData(&p, b.size()));
}

} // namespace

// Each request class builds its PDU; the connection sends these bytes.
TEST(LdapMessage, RequestsEncodeByteForByte)
{
    struct Case
    {
        const char* pName;
        // Returns a new message that the loop below takes over and deletes through the base class.
        std::function<INetCoreLDAPMessage*()> make;
        const char* pHex;
    };
    const Case aCases[] = {
        {"anonymous v2 bind",
         []
         {
             // Empty name and password are set, not left out, and travel as 04 00 and 80 00. With
             // the version's three bytes that makes 7 for the operation, and with its two header
             // bytes and three for the ID 12, the outer 0C.
             auto* m = new INetCoreLDAPBindRequestMessage;
             m->SetMessageID(1);
             m->SetLDAPVersion(2);
             m->SetObjectName("");
             m->SetObjectPassword("");
             return m;
         },
         "30 0C 02 01 01 60 07 02 01 02 04 00 80 00"},
        {"simple bind",
         []
         {
             auto* m = new INetCoreLDAPBindRequestMessage;
             m->SetMessageID(1);
             m->SetLDAPVersion(2);
             m->SetObjectName("cn=a");
             m->SetObjectPassword("pw");
             return m;
         },
         "30 12 02 01 01 60 0D 02 01 02 04 04 63 6E 3D 61 80 02 70 77"},
        {"unbind",
         []
         {
             auto* m = new INetCoreLDAPUnbindRequestMessage;
             m->SetMessageID(3);
             return m;
         },
         "30 05 02 01 03 42 00"},
        {"search with 16-bit limits and attribute list",
         []
         {
             auto* m = new INetCoreLDAPSearchRequestMessage;
             fill(*m);
             // 65535 is sent as 00 FF FF and 200 as 00 C8: BER integers are signed, and without
             // the zero in front the set top bit would make them negative.
             m->SetSizeLimit(65535);
             m->SetTimeLimit(200);
             m->SetAttributesOnly(1);
             INetCoreLDAPPresentFilter f;
             f.SetAttributeType("cn");
             m->SetFilter(f);
             // Index 0xFFFF asks to append. The attribute list is the last field of the request,
             // 30 04 04 02 73 6E.
             m->SetAttributeType("sn", 0xFFFF);
             return m;
         },
         "30 26 02 01 02 63 21 04 03 6F 3D 78 0A 01 02 0A 01 00 02 03 00 FF FF 02 02 00 C8 01 01 01"
         " 87 02 63 6E 30 04 04 02 73 6E"},
        {"modify",
         []
         {
             // Built from the inside out: value into attribute, attribute into modification,
             // modification into message. The parts are locals that are gone when the lambda
             // returns, so the message must hold copies of its own.
             auto* m = new INetCoreLDAPModifyRequestMessage;
             m->SetMessageID(9);
             m->SetObjectName("cn=a");
             INetCoreLDAPAttribute a;
             a.SetType("sn");
             a.SetValue("z", 0xFFFF);
             INetCoreLDAPModification mod;
             mod.SetOperation(MOD_REPLACE);
             mod.SetAttribute(a);
             m->SetModification(mod, 0xFFFF);
             return m;
         },
         "30 1D 02 01 09 66 18 04 04 63 6E 3D 61 30 10 30 0E 0A 01 02 30 09 04 02 73 6E 31 03 04"
         " 01 7A"},
        {"add",
         []
         {
             auto* m = new INetCoreLDAPAddRequestMessage;
             m->SetMessageID(8);
             INetCoreLDAPEntry e;
             e.SetObjectName("cn=a");
             INetCoreLDAPAttribute a;
             a.SetType("cn");
             a.SetValue("a", 0xFFFF);
             // Here 0xFFFF appends the attribute to the entry, while in SetValue above it appends
             // a value to the attribute.
             e.SetAttribute(a, 0xFFFF);
             m->SetEntry(e);
             return m;
         },
         "30 18 02 01 08 68 13 04 04 63 6E 3D 61 30 0B 30 09 04 02 63 6E 31 03 04 01 61"},
        {"delete",
         []
         {
             auto* m = new INetCoreLDAPDeleteRequestMessage;
             m->SetMessageID(7);
             m->SetObjectName("o=x");
             return m;
         },
         "30 08 02 01 07 4A 03 6F 3D 78"},
        {"modifyRDN keeps the old RDN",
         []
         {
             // No flag is set for the old RDN; the closing 01 01 00 is the false that is sent in
             // that case.
             auto* m = new INetCoreLDAPModifyRDNRequestMessage;
             m->SetMessageID(4);
             m->SetObjectName("cn=a");
             m->SetNewRDN("cn=b");
             return m;
         },
         "30 14 02 01 04 6C 0F 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 00"},
        {"compare",
         []
         {
             auto* m = new INetCoreLDAPCompareRequestMessage;
             m->SetMessageID(6);
             m->SetObjectName("cn=a");
             m->SetAssertion(pair("sn", "x"));
             return m;
         },
         "30 14 02 01 06 6E 0F 04 04 63 6E 3D 61 30 07 04 02 73 6E 04 01 78"},
        {"abandon",
         []
         {
             auto* m = new INetCoreLDAPAbandonRequestMessage;
             // 5 is the ID of this request and 3 that of the one to give up, which is the last
             // byte on the wire.
             m->SetMessageID(5);
             m->SetAbandonMessageID(3);
             return m;
         },
         "30 06 02 01 05 50 01 03"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        std::unique_ptr<INetCoreLDAPMessage> m(c.make());
        EXPECT_TRUE(m->IsComplete());
        // Passing the expected text through hex and toHex gives both sides the same format.
        EXPECT_EQ(toHex(hex(c.pHex)), hexOf(*m));
        // The copy is of the base class, so it encodes to the same bytes only if nothing the
        // encoding needs is kept in the derived class.
        INetCoreLDAPMessage aCopy(*m);
        EXPECT_EQ(toHex(hex(c.pHex)), hexOf(aCopy));
    }
}

// A request missing any field its encoding needs is not sent: no length, no
// bytes. Setting the field makes it complete.
TEST(LdapMessage, IncompleteRequestsGiveNoBytes)
{
    // Each row names one required field and holds the setter that supplies it.
    struct Case
    {
        const char* pMissing;
        std::function<void(INetCoreLDAPSearchRequestMessage&)> complete;
    };
    const Case aCases[] = {
        {"message ID", [](INetCoreLDAPSearchRequestMessage& s) { s.SetMessageID(1); }},
        {"scope", [](INetCoreLDAPSearchRequestMessage& s) { s.SetScope(SCOPE_BASE_OBJECT); }},
        {"deref", [](INetCoreLDAPSearchRequestMessage& s) { s.SetDerefAlias(DEREF_ALWAYS); }},
        {"size limit", [](INetCoreLDAPSearchRequestMessage& s) { s.SetSizeLimit(1); }},
        {"time limit", [](INetCoreLDAPSearchRequestMessage& s) { s.SetTimeLimit(1); }},
        {"filter",
         [](INetCoreLDAPSearchRequestMessage& s)
         {
             INetCoreLDAPPresentFilter f;
             f.SetAttributeType("objectClass");
             s.SetFilter(f);
         }},
    };
    // Leaves out one field per round, so every row is tested as the only thing missing.
    for (std::size_t nSkip = 0; nSkip < std::size(aCases); ++nSkip)
    {
        SCOPED_TRACE(aCases[nSkip].pMissing);
        INetCoreLDAPSearchRequestMessage s;
        // The base object is not among the rows and is given in each round.
        s.SetBaseObject("o=x");
        for (std::size_t i = 0; i < std::size(aCases); ++i)
            if (i != nSkip)
                aCases[i].complete(s);
        EXPECT_FALSE(s.IsComplete());
        EXPECT_EQ(0UL, s.GetEncodedLength());
        // Only the first byte is 0xEE; it is checked below to see that a refused call does not
        // begin to write.
        unsigned char aBuf[64] = {0xEE};
        EXPECT_EQ(0UL, s.GetEncodedData(aBuf, sizeof aBuf));
        EXPECT_EQ(0xEE, aBuf[0]);

        // The copy keeps what was set, field by field.
        INetCoreLDAPSearchRequestMessage aCopy(s);
        // The copy is completed while s still lacks the field, and s only afterwards. Equal bytes
        // at the end show that both had kept the other fields.
        aCases[nSkip].complete(aCopy);
        EXPECT_TRUE(aCopy.IsComplete());
        EXPECT_NE(0UL, aCopy.GetEncodedLength());
        aCases[nSkip].complete(s);
        EXPECT_EQ(hexOf(s), hexOf(aCopy));
    }

    // A filter of no kind, or an incomplete one inside a not, is incomplete
    // too.
    INetCoreLDAPSearchRequestMessage s;
    fill(s);
    // Replacing a filter with one of no kind is a way back to incomplete, not an ignored call.
    s.SetFilter(INetCoreLDAPFilter());
    EXPECT_FALSE(s.IsComplete());
    INetCoreLDAPNotFilter aNot;
    s.SetFilter(aNot);
    EXPECT_FALSE(s.IsComplete());
    INetCoreLDAPAbandonRequestMessage a;
    // Its own ID is set, but not the ID of the request to abandon.
    a.SetMessageID(2);
    EXPECT_FALSE(a.IsComplete());
}

TEST(LdapMessage, NotOfAndSurvivesSearchAndCopy)
{
    INetCoreLDAPEqualityMatchFilter e1, e2;
    e1.SetAssertion(pair("cn", "a"));
    e2.SetAssertion(pair("sn", "b"));
    // The and is filled before it goes into the not, and the not before it goes into the request,
    // since each step takes a copy of the filter as it is then.
    INetCoreLDAPAndFilter aAnd;
    EXPECT_TRUE(aAnd.SetFilter(e1, 0xFFFF));
    EXPECT_TRUE(aAnd.SetFilter(e2, 0xFFFF));
    INetCoreLDAPNotFilter aNot;
    EXPECT_TRUE(aNot.SetFilter(aAnd));
    INetCoreLDAPSearchRequestMessage s;
    fill(s);
    EXPECT_TRUE(s.SetFilter(aNot));
    // The caller's filters stay theirs: changing them afterwards changes
    // nothing in the request.
    aAnd.SetFilter(e1, 0xFFFF);
    // Each equality takes 9 bytes, A3 07 and seven more, so the and holds 18 (12) and the not 20
    // (14) with the and's header. The 30 00 at the end is the empty attribute list.
    const char* pExpected =
        "30 31 02 01 02 63 2C 04 03 6F 3D 78 0A 01 02 0A 01 00 02 01 00 02 01 00 01 01 00 A2 14"
        " A0 12 A3 07 04 02 63 6E 04 01 61 A3 07 04 02 73 6E 04 01 62 30 00";
    EXPECT_EQ(toHex(hex(pExpected)), hexOf(s));
    INetCoreLDAPSearchRequestMessage aCopy(s);
    EXPECT_EQ(toHex(hex(pExpected)), hexOf(aCopy));
    // Decoding and encoding again must keep the nesting of the filters as well.
    auto back = decode(hex(pExpected));
    ASSERT_TRUE(back);
    EXPECT_EQ(toHex(hex(pExpected)), hexOf(*back));
}

// Index below the count replaces in place, anything else appends; a filter
// can take a copy of itself as a member, since the new element is made
// before anything is changed.
TEST(LdapMessage, IndexedSettersReplaceOrAppend)
{
    INetCoreLDAPAttribute a;
    a.SetType("cn");
    a.SetValue("x", 0xFFFF);
    a.SetValue("y", 0xFFFF);
    EXPECT_TRUE(a.SetValue("z", 0xFFFF));
    ASSERT_EQ(3, a.GetValueCount());
    // Index 0 is below the count of 3, so "x" is replaced and the others keep their places.
    EXPECT_TRUE(a.SetValue("w", 0));
    String v;
    const char* aWant[] = {"w", "y", "z"};
    for (unsigned short i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(a.GetValue(v, i));
        EXPECT_EQ(String(aWant[i]), v);
    }
    // Getters do not share the append rule: an index equal to the count fails.
    EXPECT_FALSE(a.GetValue(v, 3));

    INetCoreLDAPEntry e;
    e.SetAttribute(a, 0xFFFF);
    // 7 lies beyond the count of 1, so this appends at index 1 and leaves no gap.
    e.SetAttribute(a, 7);
    EXPECT_EQ(2, e.GetAttributeCount());
    EXPECT_EQ(nullptr, e.GetAttribute(5));
    // The attribute returned is the caller's to delete.
    std::unique_ptr<INetCoreLDAPAttribute> p(e.GetAttribute(1));
    ASSERT_TRUE(p);
    EXPECT_EQ(3, p->GetValueCount());

    INetCoreLDAPPresentFilter f;
    f.SetAttributeType("a");
    INetCoreLDAPOrFilter aOr;
    aOr.SetFilter(f, 0xFFFF);
    EXPECT_TRUE(aOr.SetFilter(aOr, 0));
    INetCoreLDAPSearchRequestMessage s;
    fill(s);
    s.SetFilter(aOr);
    // Member 0 was the presence test and is now a copy of the old or. The inner or is A1 03 around
    // 87 01 61, five bytes, hence A1 05 outside, with the empty attribute list after it.
    EXPECT_NE(std::string::npos, hexOf(s).find("A1 05 A1 03 87 01 61 30 00"));

    INetCoreLDAPSubstringFilter aSub;
    EXPECT_TRUE(aSub.SetAttributeType("cn"));
    EXPECT_TRUE(aSub.SetSubstring("b", SUBSTRING_ANY, 0xFFFF));
    EXPECT_TRUE(aSub.SetSubstring("c", SUBSTRING_FINAL, 0xFFFF));
    // Replaces "b" at index 0 and its kind with it, so 81 becomes 80. The two pieces left take 6
    // bytes, and with their header and the four for the type that makes 12, the 0C below.
    EXPECT_TRUE(aSub.SetSubstring("a", SUBSTRING_INITIAL, 0));
    s.SetFilter(aSub);
    EXPECT_NE(std::string::npos, hexOf(s).find("A4 0C 04 02 63 6E 30 06 80 01 61 82 01 63 30 00"));
}

// The setters that refuse an empty String keep the old value; the others
// take it.
TEST(LdapMessage, EmptyStringsWhereRefused)
{
    INetCoreLDAPPresentFilter f;
    EXPECT_TRUE(f.SetAttributeType("cn"));
    EXPECT_FALSE(f.SetAttributeType(""));
    INetCoreLDAPSearchRequestMessage s;
    fill(s);
    EXPECT_FALSE(s.SetBaseObject(""));
    s.SetFilter(f);
    // The value set by fill is still there: the refused call neither cleared nor changed it. The
    // next line shows the same for the filter's type.
    EXPECT_NE(std::string::npos, hexOf(s).find("04 03 6F 3D 78"));
    EXPECT_NE(std::string::npos, hexOf(s).find("87 02 63 6E"));

    INetCoreLDAPSubstringFilter aSub;
    EXPECT_FALSE(aSub.SetAttributeType(""));
    EXPECT_FALSE(aSub.SetSubstring("", SUBSTRING_ANY, 0xFFFF));
    INetCoreLDAPModifyRequestMessage aMod;
    EXPECT_FALSE(aMod.SetObjectName(""));
    INetCoreLDAPModifyRDNRequestMessage aRdn;
    EXPECT_FALSE(aRdn.SetObjectName(""));
    EXPECT_FALSE(aRdn.SetNewRDN(""));
    INetCoreLDAPCompareRequestMessage aCmp;
    EXPECT_FALSE(aCmp.SetObjectName(""));

    // From here on an empty string is a valid value; the anonymous bind above needs both the empty
    // name and the empty password.
    INetCoreLDAPDeleteRequestMessage aDel;
    EXPECT_TRUE(aDel.SetObjectName(""));
    INetCoreLDAPBindRequestMessage aBind;
    EXPECT_TRUE(aBind.SetObjectName(""));
    EXPECT_TRUE(aBind.SetObjectPassword(""));
    INetCoreLDAPAttribute a;
    EXPECT_TRUE(a.SetType(""));
    EXPECT_TRUE(a.SetValue("", 0xFFFF));
    INetCoreLDAPEntry e;
    EXPECT_TRUE(e.SetObjectName(""));
}

TEST(LdapMessage, EncodedDataNeedsRoomForAll)
{
    INetCoreLDAPDeleteRequestMessage m;
    m.SetMessageID(7);
    m.SetObjectName("o=x");
    ASSERT_EQ(10UL, m.GetEncodedLength());
    // The filler shows whether a refused call has written anything.
    Bytes aBuf(10, 0xEE);
    // One byte short gives 0 and leaves the buffer alone, not a truncated message. The exact size
    // is enough, with no spare byte needed.
    EXPECT_EQ(0UL, m.GetEncodedData(aBuf.data(), 9));
    EXPECT_EQ(Bytes(10, 0xEE), aBuf);
    EXPECT_EQ(10UL, m.GetEncodedData(aBuf.data(), 10));
    EXPECT_EQ("30 08 02 01 07 4A 03 6F 3D 78", toHex(aBuf));
}

TEST(LdapMessage, CreateFromEncodedDataTakesWholePdusOnly)
{
    // Two messages back to back: a delete response of 14 bytes, 30 0C and twelve more, and an
    // unbind of 7.
    Bytes b = hex("30 0C 02 01 05 6B 07 0A 01 00 04 00 04 00 30 05 02 01 06 42 00");
    unsigned char* p = b.data();
    // Seven bytes are only half of the first message. The call gives null and leaves p where it
    // was, so a caller can try again from the same place once more bytes are there.
    EXPECT_EQ(nullptr, INetCoreLDAPMessage::CreateFromEncodedData(&p, 7));
    EXPECT_EQ(b.data(), p);
    std::unique_ptr<INetCoreLDAPMessage> m(
        INetCoreLDAPMessage::CreateFromEncodedData(&p, b.size()));
    ASSERT_TRUE(m);
    // Only the first message is consumed, and p stands at the start of the second.
    EXPECT_EQ(b.data() + 14, p);
    EXPECT_EQ(5, m->GetMessageID());
    EXPECT_TRUE(m->IsResult());
    EXPECT_FALSE(m->IsEntry());
    EXPECT_EQ(nullptr, m->GetEntry());
    std::unique_ptr<INetCoreLDAPResult> r(m->GetResult());
    ASSERT_TRUE(r);
    EXPECT_EQ(0, r->GetResultCode());
    // The text shows that the getter writes: an empty name on the wire is a success that empties
    // the String, not a failure that leaves it.
    String aDN("unchanged");
    EXPECT_TRUE(r->GetMatchedDN(aDN));
    EXPECT_EQ(String(""), aDN);

    std::unique_ptr<INetCoreLDAPMessage> n(
        INetCoreLDAPMessage::CreateFromEncodedData(&p, b.size() - 14));
    ASSERT_TRUE(n);
    EXPECT_EQ(b.data() + b.size(), p);
    EXPECT_FALSE(n->IsResult());
    // An unbind carries no result, so the caller must expect null here.
    EXPECT_EQ(nullptr, n->GetResult());
}

// A search entry read back: name, attributes and values; message ID 70000
// gives its low 16 bits. NUL bytes stay, values too long for a String are
// refused by the String getters and come whole from the byte ones.
TEST(LdapMessage, EntriesReadBack)
{
    std::string aBig(70000, 'p');
    // Built from the codec's own structures, because a value of 70000 bytes does not fit the
    // String that the setters take.
    LDAP_MESSAGE* x = LDAP_MESSAGE_type_new(LDAP_OP_SEARCH_ENTRY);
    x->messageID = integer(70000);
    setString(x->body.entry->objectName, std::string("a\0b", 3));
    for (auto& r :
         {std::make_pair("cn", std::string("x\0y", 3)), std::make_pair("jpegPhoto", aBig)})
    {
        LDAP_ATTRIBUTES* a = LDAP_ATTRIBUTES_new();
        setString(a->type, r.first);
        OPENSSL_sk_push(a->vals, octets(r.second));
        OPENSSL_sk_push(x->body.entry->attributes, a);
    }
    Bytes b = encoded(x);
    // The bytes in b are independent of the structure, which can go before they are decoded.
    LDAP_MESSAGE_free(x);
    auto m = decode(b);
    ASSERT_TRUE(m);
    // 70000 is 0x11170; without the bits above the low 16 that leaves 0x1170.
    EXPECT_EQ(0x1170, m->GetMessageID());
    ASSERT_TRUE(m->IsEntry());
    std::unique_ptr<INetCoreLDAPEntry> e(m->GetEntry());
    ASSERT_TRUE(e);
    String s;
    EXPECT_TRUE(e->GetObjectName(s));
    EXPECT_EQ(3, s.Len());
    EXPECT_EQ(std::string("a\0b", 3), std::string(s.GetBuffer(), s.Len()));
    ASSERT_EQ(2, e->GetAttributeCount());
    std::unique_ptr<INetCoreLDAPAttribute> cn(e->GetAttribute(0));
    EXPECT_TRUE(cn->GetValue(s, 0));
    EXPECT_EQ(std::string("x\0y", 3), std::string(s.GetBuffer(), s.Len()));
    std::unique_ptr<INetCoreLDAPAttribute> photo(e->GetAttribute(1));
    // A value the refused call must leave in place.
    s = "kept";
    EXPECT_FALSE(photo->GetValue(s, 0));
    EXPECT_EQ(String("kept"), s);
    std::string aWhole;
    EXPECT_TRUE(photo->GetValueBytes(aWhole, 0));
    EXPECT_EQ(aBig, aWhole);
}

TEST(LdapMessage, CountsBeyondSixteenBitsSaturate)
{
    INetCoreLDAPAttribute a;
    // 0xFFFF must go on appending after the count has passed it. At 65536 values it would be a
    // valid index, and replacing there would stop the count short of 70000.
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(a.SetValue(i % 2 ? "odd" : "even", 0xFFFF));
    // Stays at the largest 16-bit number; wrapping round would give 4464.
    EXPECT_EQ(0xFFFF, a.GetValueCount());
    EXPECT_EQ(70000UL, a.GetValueCountLong());
    std::string v;
    // The byte getter takes indexes beyond 16 bits; 69999 is odd, hence the value.
    EXPECT_TRUE(a.GetValueBytes(v, 69999));
    EXPECT_EQ("odd", v);
}

TEST(LdapMessage, ResultCodeWithoutValueIsOther)
{
    INetCoreLDAPResult r;
    // 80 is the LDAP code for "other", so a result without a code is not taken for success, which
    // is 0.
    EXPECT_EQ(80, r.GetResultCode());
    String s;
    EXPECT_TRUE(r.GetErrorMessage(s));
    EXPECT_EQ(0, s.Len());
    // A message without content still answers its getters: ID 0, no result, and not complete.
    INetCoreLDAPMessage m;
    EXPECT_EQ(0, m.GetMessageID());
    EXPECT_FALSE(m.IsResult());
    EXPECT_FALSE(m.IsComplete());
}
