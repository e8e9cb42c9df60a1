/*
 * Checks the LDAP BER codec against literal byte strings in both directions. Structures are built
 * with small helpers, handed to the owning Message and Filter wrappers, encoded, and compared as
 * hex text; byte strings go the other way through d2i and are often encoded again. The tests lean
 * on the OpenSSL convention that d2i moves a cursor past what it consumed, so where that cursor
 * ends up is checked along with the decoded fields. Failure tests also pin down the fate of the
 * target structure and of OpenSSL's error queue, which is shared state and is therefore cleared
 * before it is examined.
 */
#include "ldap/ldapstructs.hxx"

#include <inet/ldap/ldapcodec.hxx>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace inet::test;

namespace
{

// A search request with every field set.
LDAP_MESSAGE* search(long nId, LDAP_FILTER* pFilter, std::vector<std::string> aAttrs,
                     int nAttrsOnly = 0)
{
    LDAP_MESSAGE* m = message(LDAP_OP_SEARCH_REQUEST, nId);
    LDAP_SEARCH_REQUEST* s = m->body.searchRequest;
    setString(s->baseObject, "o=x");
    s->scope = enumerated(2);
    // The zeros are set explicitly because an unset number field is dropped from the encoding,
    // while a value of 0 is written out, here as 0A 01 00.
    s->derefAliases = enumerated(0);
    s->sizeLimit = integer(0);
    s->timeLimit = integer(0);
    s->attrsOnly = nAttrsOnly;
    // A new request already has a filter of its own, which is freed before its pointer is
    // replaced. From here on the message owns pFilter, and the caller must not free it.
    LDAP_FILTER_free(s->filter);
    s->filter = pFilter;
    // The stack keeps the pointers it is given, so the octet strings now belong to the message, in
    // the order of aAttrs.
    for (auto& a : aAttrs)
        OPENSSL_sk_push(s->attributes, octets(a));
    return m;
}

// A successful decode must also use up the whole buffer: d2i leaves p just behind the last byte it
// read, so trailing bytes would show as a pointer short of the end. A failed decode gives back an
// empty Message without a complaint from here, which lets callers expect failure as well as
// success.
Message decodeAll(const Bytes& b)
{
    const unsigned char* p = b.data();
    Message m(d2i_LDAP_MESSAGE(nullptr, &p, long(b.size())));
    if (m)
    {
        EXPECT_EQ(b.data() + b.size(), p);
    }
    return m;
}

// The message comes from a function rather than a ready pointer, so each one is built only when
// its turn comes and goes straight into a Message that frees it.
struct EncodeCase
{
    const char* pName;
    std::function<LDAP_MESSAGE*()> make;
    const char* pHex;
};

} // namespace

// Messages built from structures give exactly these bytes, and decode back
// into structures that give them again.
TEST(LdapCodec, EncodesMessagesByteForByte)
{
    const EncodeCase aCases[] = {
        {"unbind", [] { return message(LDAP_OP_UNBIND_REQUEST, 3); }, "30 05 02 01 03 42 00"},
        {"delete",
         []
         {
             // The DN is the whole operation: 4A 03 6F 3D 78 is 5 bytes, and with the 3 of the
             // message ID that gives the outer length 08.
             LDAP_MESSAGE* m = message(LDAP_OP_DELETE_REQUEST, 7);
             setString(m->body.deleteRequest, "o=x");
             return m;
         },
         "30 08 02 01 07 4A 03 6F 3D 78"},
        {"anonymous v2 bind",
         []
         {
             // Only the version is set. The name and the password keep their empty defaults and
             // still appear, as 04 00 and 80 00, because empty strings are encoded while unset
             // numbers are not.
             LDAP_MESSAGE* m = message(LDAP_OP_BIND_REQUEST, 1);
             m->body.bindRequest->version = integer(2);
             return m;
         },
         "30 0C 02 01 01 60 07 02 01 02 04 00 80 00"},
        {"message ID 200 with a leading zero", [] { return message(LDAP_OP_UNBIND_REQUEST, 200); },
         "30 06 02 02 00 C8 42 00"},
        {"abandon",
         []
         {
             // The operation is itself the integer, so tag 50 stands where 02 would be: 50 01 03,
             // with no INTEGER nested inside.
             LDAP_MESSAGE* m = message(LDAP_OP_ABANDON_REQUEST, 5);
             m->body.abandonRequest = integer(3);
             return m;
         },
         "30 06 02 01 05 50 01 03"},
        {"search, attributes only true as 01",
         [] {
             // The lengths add up as 5 for the base, five fields of 3, 4 for the filter and 10 for
             // the attribute list: 34, or 22 hex. The outer length is 3 + 2 + 34 = 39, or 27 hex.
             return search(2, present("cn"), {"cn", "sn"}, 1);
         },
         "30 27 02 01 02 63 22 04 03 6F 3D 78 0A 01 02 0A 01 00 02 01 00 02 01 00 01 01 01"
         " 87 02 63 6E 30 08 04 02 63 6E 04 02 73 6E"},
        {"modifyRDN",
         []
         {
             // The closing boolean is left alone here and comes out as 01 01 00; unlike an unset
             // number, a false flag is not omitted.
             LDAP_MESSAGE* m = message(LDAP_OP_MODIFYRDN_REQUEST, 4);
             setString(m->body.modifyRDNRequest->entry, "cn=a");
             setString(m->body.modifyRDNRequest->newrdn, "cn=b");
             return m;
         },
         "30 14 02 01 04 6C 0F 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 00"},
        {"compare",
         []
         {
             // The assertion is a nested SEQUENCE: 4 bytes of type and 3 of value make 30 07, and
             // with the 6 bytes of the entry name the operation is 15 long, 0F.
             LDAP_MESSAGE* m = message(LDAP_OP_COMPARE_REQUEST, 6);
             setString(m->body.compareRequest->entry, "cn=a");
             setString(m->body.compareRequest->ava->attributeType, "sn");
             setString(m->body.compareRequest->ava->attributeValue, "x");
             return m;
         },
         "30 14 02 01 06 6E 0F 04 04 63 6E 3D 61 30 07 04 02 73 6E 04 01 78"},
        {"add: attribute values and attributes in insertion order",
         []
         {
             LDAP_MESSAGE* m = message(LDAP_OP_ADD_REQUEST, 8);
             setString(m->body.entry->objectName, "cn=a");
             // The value "b" is pushed before "a" and must stay first (04 01 62 04 01 61),
             // although the values sit in a SET, which DER would sort. The stack takes over the
             // attribute pointers.
             OPENSSL_sk_push(m->body.entry->attributes, attribute("sn", {"b", "a"}));
             OPENSSL_sk_push(m->body.entry->attributes, attribute("cn", {"a"}));
             return m;
         },
         "30 26 02 01 08 68 21 04 04 63 6E 3D 61 30 19 30 0C 04 02 73 6E 31 06 04 01 62 04 01 61"
         " 30 09 04 02 63 6E 31 03 04 01 61"},
        {"modify",
         []
         {
             LDAP_MESSAGE* m = message(LDAP_OP_MODIFY_REQUEST, 9);
             setString(m->body.modifyRequest->object, "cn=a");
             LDAP_MODIFICATION* pMod = LDAP_MODIFICATION_new();
             pMod->operation = enumerated(2);
             // As with the search filter, the attribute structure that came with the new
             // modification is released before another takes its place; otherwise nothing would
             // point to it any more.
             LDAP_ATTRIBUTES_free(pMod->modification);
             pMod->modification = attribute("sn", {"z"});
             OPENSSL_sk_push(m->body.modifyRequest->modifications, pMod);
             return m;
         },
         "30 1D 02 01 09 66 18 04 04 63 6E 3D 61 30 10 30 0E 0A 01 02 30 09 04 02 73 6E 31 03 04"
         " 01 7A"},
        {"search result done",
         []
         {
             LDAP_MESSAGE* m = message(LDAP_OP_SEARCH_RESULT, 2);
             // A code of 32 is 20 hex, hence 0A 01 20. The two strings follow in a fixed order,
             // matched DN first.
             m->body.result->resultCode = enumerated(32);
             setString(m->body.result->matchedDN, "o=x");
             setString(m->body.result->errorMessage, "no");
             return m;
         },
         "30 11 02 01 02 65 0C 0A 01 20 04 03 6F 3D 78 04 02 6E 6F"},
    };
    // Each case is checked in both directions from one byte string. The ASSERT on the decoded
    // message leaves the test at once, because the lines after it dereference the result.
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        Message m(c.make());
        Bytes aExpected = hex(c.pHex);
        EXPECT_EQ(toHex(aExpected), toHex(encoded(m.get())));
        // With a null output pointer i2d writes nothing and returns the length alone, which has to
        // agree with what a real encode produces.
        EXPECT_EQ(int(aExpected.size()), i2d_LDAP_MESSAGE(m.get(), nullptr));
        Message back = decodeAll(aExpected);
        ASSERT_TRUE(back);
        EXPECT_EQ(m->protocolOp, back->protocolOp);
        EXPECT_EQ(toHex(aExpected), toHex(encoded(back.get())));
    }
}

// Filters, including the nested not and the order of and/or members (kept
// as given, not sorted as a DER SET OF would be).
TEST(LdapCodec, EncodesFiltersByteForByte)
{
    struct Case
    {
        const char* pName;
        std::function<LDAP_FILTER*()> make;
        const char* pHex;
    };
    // A not holds a complete filter, tag included: the equality takes 2 + 7 bytes, so the wrapper
    // reads A2 09 A3 07. That is why a double not shows both tags, A2 06 A2 04.
    const Case aCases[] = {
        {"present objectClass", [] { return present("objectClass"); },
         "87 0B 6F 62 6A 65 63 74 43 6C 61 73 73"},
        {"empty and", [] { return combine(LDAP_FILTER_AND, {}); }, "A0 00"},
        {"not equality", [] { return negate(assertion(LDAP_FILTER_EQUALITY, "cn", "x")); },
         "A2 09 A3 07 04 02 63 6E 04 01 78"},
        {"not not", [] { return negate(negate(present("cn"))); }, "A2 06 A2 04 87 02 63 6E"},
        {"and keeps member order",
         [] {
             return combine(LDAP_FILTER_AND, {present("b"), present("a")});
         },
         "A0 06 87 01 62 87 01 61"},
        {"or keeps member order",
         []
         {
             // Three different comparison kinds in one or, each 8 bytes long with its header, give
             // 24, or 18 hex. Their tags A8, A5 and A6 are neither ascending nor descending, so a
             // sort by tag would show.
             return combine(LDAP_FILTER_OR, {assertion(LDAP_FILTER_APPROX, "b", "1"),
                                             assertion(LDAP_FILTER_GREATER_OR_EQUAL, "a", "2"),
                                             assertion(LDAP_FILTER_LESS_OR_EQUAL, "a", "3")});
         },
         "A1 18 A8 06 04 01 62 04 01 31 A5 06 04 01 61 04 01 32 A6 06 04 01 61 04 01 33"},
        {"substrings",
         []
         {
             // The kind of each piece is carried by its tag: 80 for the initial part, 81 for a
             // middle one and 82 for the final one.
             return substrings("cn", {{LDAP_SUBSTRING_INITIAL, "a"},
                                      {LDAP_SUBSTRING_ANY, "b"},
                                      {LDAP_SUBSTRING_FINAL, "c"}});
         },
         "A4 0F 04 02 63 6E 30 09 80 01 61 81 01 62 82 01 63"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        Filter f(c.make());
        Bytes b = hex(c.pHex);
        EXPECT_EQ(toHex(b), toHex(encoded(f.get())));
        // The decoder advances p, so b keeps the start of the buffer for the end check below.
        const unsigned char* p = b.data();
        Filter back(d2i_LDAP_FILTER(nullptr, &p, long(b.size())));
        ASSERT_TRUE(back);
        EXPECT_EQ(b.data() + b.size(), p);
        EXPECT_EQ(f->kind, back->kind);
        EXPECT_EQ(toHex(b), toHex(encoded(back.get())));
    }
}

// Starts from bytes alone, with no structure of the test's own to compare with. The three fields
// of the response are read from body.result, the same member that the search result case fills.
TEST(LdapCodec, DecodesDeleteResponse)
{
    Message m = decodeAll(hex("30 0C 02 01 05 6B 07 0A 01 00 04 00 04 00"));
    ASSERT_TRUE(m);
    EXPECT_EQ(5, ASN1_INTEGER_get(m->messageID));
    EXPECT_EQ(LDAP_OP_DELETE_RESPONSE, m->protocolOp);
    EXPECT_EQ(0, ASN1_ENUMERATED_get(m->body.result->resultCode));
    EXPECT_EQ("", text(m->body.result->matchedDN));
    EXPECT_EQ("", text(m->body.result->errorMessage));
}

// Valid BER that is not the encoder's own form: accepted, and re-encoded in
// the shortest form.
TEST(LdapCodec, AcceptsOtherValidForms)
{
    struct Case
    {
        const char* pName;
        const char* pIn;
        const char* pOut;
    };
    // The first input spends five bytes on each length field: 00 00 00 09 covers 3 bytes of ID and
    // 6 of unbind, and both lengths shrink to one byte on output. The other cases come back
    // unchanged, so an ENUMERATED tag on the ID and FF for true are kept, not normalised to 02 and
    // 01.
    const Case aCases[] = {
        {"4-byte long-form lengths", "30 84 00 00 00 09 02 01 03 42 84 00 00 00 00",
         "30 05 02 01 03 42 00"},
        {"ENUMERATED message ID", "30 05 0A 01 03 42 00", "30 05 0A 01 03 42 00"},
        {"largest message ID", "30 08 02 04 7F FF FF FF 42 00", "30 08 02 04 7F FF FF FF 42 00"},
        {"boolean true as FF", "30 14 02 01 04 6C 0F 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 FF",
         "30 14 02 01 04 6C 0F 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 FF"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        Message m = decodeAll(hex(c.pIn));
        ASSERT_TRUE(m);
        EXPECT_EQ(toHex(hex(c.pOut)), toHex(encoded(m.get())));
    }
}

// Every rejected input: null, the cursor where it was, the structure being
// filled freed and nulled, the input untouched and no error left queued.
TEST(LdapCodec, RejectsMalformedMessages)
{
    struct Case
    {
        const char* pName;
        const char* pHex;
    };
    // The lengths around a fault are kept consistent where possible, so that one rule is hit at a
    // time. In "inner length past the outer one" the outer 05 covers 02 01 03 42 01, and the one
    // byte that the unbind claims lies beyond it. The ID 2^31 is one more than the largest
    // accepted value, 7F FF FF FF.
    const Case aCases[] = {
        {"protocolOp of class CONTEXT", "30 05 02 01 01 82 00"},
        {"protocolOp tag 19", "30 05 02 01 01 53 00"},
        {"protocolOp tag 24 (extended response)", "30 07 02 01 00 78 02 0A 00"},
        {"indefinite outer length", "30 80 02 01 03 42 00 00 00"},
        {"indefinite inner length", "30 0C 02 01 01 61 80 0A 01 00 04 00 04 00 00 00"},
        {"inner length past the outer one", "30 05 02 01 03 42 01 00"},
        {"bytes left in the message", "30 07 02 01 03 42 00 05 00"},
        {"bytes left in the result", "30 0E 02 01 05 6B 09 0A 01 00 04 00 04 00 05 00"},
        {"negative message ID", "30 05 02 01 FF 42 00"},
        {"message ID 2^31", "30 09 02 05 00 80 00 00 00 42 00"},
        {"message ID not a number", "30 05 04 01 03 42 00"},
        {"abandon of a negative ID", "30 06 02 01 05 50 01 80"},
        {"unbind with contents", "30 06 02 01 03 42 01 00"},
        {"constructed DN", "30 0A 02 01 07 6A 05 04 03 6F 3D 78"},
        {"primitive result", "30 05 02 01 05 4B 00"},
        {"boolean of two bytes",
         "30 15 02 01 04 6C 10 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 02 00 00"},
        {"bind with SASL [3]", "30 0C 02 01 01 60 07 02 01 02 04 00 A3 00"},
        {"filter kind 9", "30 1C 02 01 02 63 17 04 00 0A 01 00 0A 01 00 02 01 00 02 01 00 01 01 00"
                          " 89 01 78 30 00"},
        {"substring choice [3]", "30 1F 02 01 02 63 1A 04 00 0A 01 00 0A 01 00 02 01 00 02 01 00 01"
                                 " 01 00 A4 06 04 01 78 30 01 83 30 00"},
        {"filter of class UNIVERSAL", "30 1C 02 01 02 63 17 04 00 0A 01 00 0A 01 00 02 01 00 02 01"
                                      " 00 01 01 00 04 01 78 30 00"},
        {"not wrapping two filters", "30 21 02 01 02 63 1C 04 00 0A 01 00 0A 01 00 02 01 00 02 01"
                                     " 00 01 01 00 A2 06 87 01 61 87 01 62 30 00"},
        {"not a SEQUENCE", "31 05 02 01 03 42 00"},
        {"empty", ""},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        Bytes b = hex(c.pHex);
        Bytes aCopy = b;
        // Errors left by an earlier case would otherwise be counted against this decode.
        ERR_clear_error();
        // A real structure is passed in to show that failure takes it away from the caller. It is
        // not freed below, since the decoder must have done that and set the pointer to null.
        LDAP_MESSAGE* pTarget = LDAP_MESSAGE_new();
        const unsigned char* p = b.data();
        EXPECT_EQ(nullptr, d2i_LDAP_MESSAGE(&pTarget, &p, long(b.size())));
        EXPECT_EQ(nullptr, pTarget);
        EXPECT_EQ(b.data(), p);
        EXPECT_EQ(aCopy, b);
        EXPECT_EQ(0UL, ERR_peek_error());
    }
}

// A PDU cut short at any point is not there yet: null, cursor unchanged.
TEST(LdapCodec, TruncatedMessagesFailWithoutConsuming)
{
    // The add message from the encoding table, 40 bytes long: 2 of header and 38 (26 hex) of
    // contents.
    Bytes b = hex("30 26 02 01 08 68 21 04 04 63 6E 3D 61 30 19 30 0C 04 02 73 6E 31 06 04 01 62"
                  " 04 01 61 30 09 04 02 63 6E 31 03 04 01 61");
    // Tries the prefixes of 0 to 39 bytes. From 2 bytes on, the header is complete and announces
    // more contents than n leaves.
    for (std::size_t n = 0; n < b.size(); ++n)
    {
        SCOPED_TRACE(n);
        const unsigned char* p = b.data();
        EXPECT_EQ(nullptr, d2i_LDAP_MESSAGE(nullptr, &p, long(n)));
        EXPECT_EQ(b.data(), p);
    }
    // The uncut message must decode, which shows that the failures above came from the cut and not
    // from the bytes themselves.
    EXPECT_TRUE(decodeAll(b));
}

// One cursor walks over two messages in a single buffer. The unbind takes 7 bytes and the delete
// 10, so n goes from 17 to 10, and the second call starts exactly where the first one stopped.
TEST(LdapCodec, DecodesBackToBackMessages)
{
    Bytes b = hex("30 05 02 01 03 42 00 30 08 02 01 07 4A 03 6F 3D 78");
    const unsigned char* p = b.data();
    long n = long(b.size());
    Message a(d2i_LDAP_MESSAGE(nullptr, &p, n));
    ASSERT_TRUE(a);
    EXPECT_EQ(LDAP_OP_UNBIND_REQUEST, a->protocolOp);
    EXPECT_EQ(b.data() + 7, p);
    n -= long(p - b.data());
    Message d(d2i_LDAP_MESSAGE(nullptr, &p, n));
    ASSERT_TRUE(d);
    EXPECT_EQ(LDAP_OP_DELETE_REQUEST, d->protocolOp);
    EXPECT_EQ("o=x", text(d->body.deleteRequest));
    EXPECT_EQ(b.data() + b.size(), p);
}

// Builds filters exactly as deep as the limit and one level deeper; the first must decode and the
// second must not.
TEST(LdapCodec, FilterNestingIsCapped)
{
    for (int nDepth : {LDAP_FILTER_MAX_DEPTH, LDAP_FILTER_MAX_DEPTH + 1})
    {
        SCOPED_TRACE(nDepth);
        LDAP_FILTER* f = present("cn");
        // The innermost present filter counts as level 1, so the loop adds nDepth - 1 wrappers.
        // Two neighbouring depths differ in parity, so one is made of nots and the other of ands,
        // and both kinds of nesting are covered.
        for (int i = 1; i < nDepth; ++i)
            f = nDepth % 2 ? negate(f) : combine(LDAP_FILTER_AND, {f});
        Filter aFilter(f);
        Message m(search(1, aFilter.release(), {}));
        Bytes b = encoded(m.get());
        Message back = decodeAll(b);
        EXPECT_EQ(nDepth <= LDAP_FILTER_MAX_DEPTH, bool(back));
    }
}

// d2i into an existing structure fills that one; i2d with a null *out
// returns a buffer of its own.
TEST(LdapCodec, FillsExistingStructureAndAllocatesOutput)
{
    // The target starts as a search request with another ID, so the decode has to switch the
    // operation as well as fill in fields. pSame remembers the address to prove that the structure
    // was reused, not replaced.
    LDAP_MESSAGE* pTarget = message(LDAP_OP_SEARCH_REQUEST, 9);
    LDAP_MESSAGE* pSame = pTarget;
    Bytes b = hex("30 08 02 01 07 4A 03 6F 3D 78");
    const unsigned char* p = b.data();
    EXPECT_EQ(pSame, d2i_LDAP_MESSAGE(&pTarget, &p, long(b.size())));
    ASSERT_EQ(pSame, pTarget);
    EXPECT_EQ(LDAP_OP_DELETE_REQUEST, pTarget->protocolOp);

    unsigned char* pOut = nullptr;
    ASSERT_EQ(int(b.size()), i2d_LDAP_MESSAGE(pTarget, &pOut));
    ASSERT_NE(nullptr, pOut);
    EXPECT_EQ(toHex(b), toHex(pOut, b.size()));
    // The buffer was allocated by i2d and belongs to the caller, who releases it with
    // OPENSSL_free.
    OPENSSL_free(pOut);
    LDAP_MESSAGE_free(pTarget);
}

// Unset number fields and a filter of kind -1 are left out: the codec's
// byte rule, which is why the model checks a message before it is sent.
TEST(LdapCodec, LeavesUnsetFieldsOut)
{
    Message m(message(LDAP_OP_SEARCH_REQUEST, 1));
    // What remains is the empty base (04 00), the false flag (01 01 00) and the empty attribute
    // list (30 00), 7 bytes in all. Scope, alias handling, both limits and the filter are missing,
    // so the codec cannot read its own output back.
    EXPECT_EQ("30 0C 02 01 01 63 07 04 00 01 01 00 30 00", toHex(encoded(m.get())));
    EXPECT_FALSE(inet::ldap::complete(m.get()));
    EXPECT_FALSE(decodeAll(encoded(m.get())));

    Message aNoId(LDAP_MESSAGE_type_new(LDAP_OP_UNBIND_REQUEST));
    EXPECT_EQ("30 02 42 00", toHex(encoded(aNoId.get())));
    // An abandon consists of nothing but its number, so with that unset the whole operation
    // disappears and only the message ID is left.
    Message aNoAbandon(message(LDAP_OP_ABANDON_REQUEST, 2));
    EXPECT_EQ("30 03 02 01 02", toHex(encoded(aNoAbandon.get())));
    Message aNone(LDAP_MESSAGE_new());
    EXPECT_EQ("30 00", toHex(encoded(aNone.get())));
    EXPECT_EQ(0, i2d_LDAP_MESSAGE(nullptr, nullptr));
}

// Strings keep NUL bytes; a value over 64 KiB gets a three-byte length and
// comes back whole.
TEST(LdapCodec, KeepsBinaryAndLargeValues)
{
    // The explicit length of 4 matters: built from the bare literal, the string would end at the
    // first NUL and hold just "a".
    std::string aNul("a\0b\0", 4);
    // 70000 is 01 11 70 in hex, one byte more than a two-byte length can express.
    std::string aBig(70000, 'v');
    aBig[12345] = '\0';
    Message m(message(LDAP_OP_SEARCH_ENTRY, 3));
    setString(m->body.entry->objectName, aNul);
    OPENSSL_sk_push(m->body.entry->attributes, attribute("jpegPhoto", {aBig, aNul}));
    Bytes b = encoded(m.get());
    Message back = decodeAll(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(aNul, text(back->body.entry->objectName));
    auto* a = inet::ldap::at<LDAP_ATTRIBUTES>(back->body.entry->attributes, 0);
    // Stops here if the count is wrong, since the lines below index both values.
    ASSERT_EQ(2U, inet::ldap::count(a->vals));
    EXPECT_EQ(aBig, text(inet::ldap::at<ASN1_STRING>(a->vals, 0)));
    EXPECT_EQ(aNul, text(inet::ldap::at<ASN1_STRING>(a->vals, 1)));
    EXPECT_EQ(b, encoded(back.get()));
}

// An error the application had queued before a failed decode is still the
// only one there afterwards.
TEST(LdapCodec, LeavesTheErrorQueueAsItWas)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 42);
    // Remembers the code of the queued error, so that it can be recognised after the decode.
    unsigned long nQueued = ERR_peek_last_error();
    Bytes b = hex("30 05 02 01 01 82 00");
    const unsigned char* p = b.data();
    EXPECT_EQ(nullptr, d2i_LDAP_MESSAGE(nullptr, &p, long(b.size())));
    // The newest entry is still the old error, so nothing was added behind it. Taking it out must
    // then leave the queue empty, which rules out anything added before it.
    EXPECT_EQ(nQueued, ERR_peek_last_error());
    EXPECT_EQ(nQueued, ERR_get_error());
    EXPECT_EQ(0UL, ERR_get_error());
}

// Deep copies are equal and share nothing; a copy of an incomplete message
// is an incomplete message, not nothing.
TEST(LdapCodec, CopiesFieldByField)
{
    Message m(
        search(4,
               negate(combine(LDAP_FILTER_AND, {assertion(LDAP_FILTER_EQUALITY, "cn", "x"),
                                                substrings("sn", {{LDAP_SUBSTRING_ANY, "y"}})})),
               {"cn"}));
    LDAP_MESSAGE* pCopy = nullptr;
    ASSERT_TRUE(inet::ldap::copy(m.get(), pCopy));
    Message aCopy(pCopy);
    EXPECT_EQ(toHex(encoded(m.get())), toHex(encoded(aCopy.get())));
    // Equal bytes alone would not show a deep copy; the filters must also live at different
    // addresses.
    EXPECT_NE(m->body.searchRequest->filter, aCopy->body.searchRequest->filter);
    EXPECT_TRUE(inet::ldap::complete(aCopy.get()));

    Message aPart(message(LDAP_OP_SEARCH_REQUEST, 5));
    setString(aPart->body.searchRequest->baseObject, "o=y");
    // pCopy still holds the address that aCopy owns. The call has to overwrite it without freeing
    // it, or the first copy would be released twice.
    ASSERT_TRUE(inet::ldap::copy(aPart.get(), pCopy));
    Message aPartCopy(pCopy);
    ASSERT_TRUE(aPartCopy);
    EXPECT_EQ(LDAP_OP_SEARCH_REQUEST, aPartCopy->protocolOp);
    EXPECT_EQ("o=y", text(aPartCopy->body.searchRequest->baseObject));
    EXPECT_EQ(toHex(encoded(aPart.get())), toHex(encoded(aPartCopy.get())));
}
