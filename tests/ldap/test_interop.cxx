// Cross-checks against OpenLDAP's BER library and server: PDUs the codec
// encodes are read back with liblber, and PDUs captured once from slapd and
// its command-line clients (tests/ldap/fixtures, see capture.sh there)
// decode with the codec and encode again to the same bytes.
#include "ldap/ldapstructs.hxx"

#include <inet/ldap/ldapcodec.hxx>

#include <gtest/gtest.h>
#include <lber.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace inet::test;

namespace
{

// The bytes handed to liblber for decoding, freed with the element.
struct Reader
{
    // A private copy, because berval wants a writable char pointer while the caller passes a const
    // reference.
    Bytes aBytes;
    berval aVal;
    BerElement* pBer;

    explicit Reader(const Bytes& b) : aBytes(b)
    {
        aVal.bv_len = aBytes.size();
        aVal.bv_val = reinterpret_cast<char*>(aBytes.data());
        // ber_init copies the bytes into a buffer of its own, so the element does not depend on
        // aBytes afterwards.
        pBer = ber_init(&aVal);
    }
    // The 1 frees the element's buffer too. Strings read with the "m" format point into that
    // buffer, so they must be used while the Reader still lives.
    ~Reader() { ber_free(pBer, 1); }
};

// Goes by the length and not by a terminator, so NUL bytes inside a value survive.
std::string str(const berval& v)
{
    return std::string(v.bv_val, v.bv_len);
}

// A filter as liblber reads it, in the usual text form.
std::string readFilter(BerElement* pBer)
{
    // For the kinds listed below, reads one filter from the current position and leaves the
    // position just behind it, so the caller can go on with the next field of the same element.
    // Filters inside a filter are read by recursion.
    ber_len_t nLen;
    ber_tag_t nTag = ber_peek_tag(pBer, &nLen);
    berval a, b;
    // The labels are whole identifier bytes: 0x80 marks the context class, 0x20 a constructed
    // element, and the low bits give the kind. So 0xA3 is kind 3 with parts inside, and 0x87 is
    // kind 7 holding plain bytes.
    switch (nTag)
    {
    case 0xA0:
    case 0xA1:
    {
        std::string s = nTag == 0xA0 ? "(&" : "(|";
        char* pLast;
        // ber_first_element enters the set and notes its end in pLast; the recursive call reads a
        // member, and ber_next_element gives LBER_DEFAULT once the position reaches that end. An
        // empty set comes out as "(&)" or "(|)".
        for (ber_tag_t t = ber_first_element(pBer, &nLen, &pLast); t != LBER_DEFAULT;
             t = ber_next_element(pBer, &nLen, pLast))
            s += readFilter(pBer);
        return s + ")";
    }
    case 0xA2:
        // The not is an explicit tag around one complete filter, so only its tag and length are
        // skipped and the inner filter is then read under its own tag.
        ber_skip_tag(pBer, &nLen);
        return "(!" + readFilter(pBer) + ")";
    case 0xA3:
    case 0xA5:
    case 0xA6:
    case 0xA8:
    {
        // The opening brace skips whichever tag stands there, so one format serves all four
        // comparison kinds; nTag still tells them apart for the operator.
        if (ber_scanf(pBer, "{mm}", &a, &b) == LBER_ERROR)
            return "<error>";
        const char* pOp = nTag == 0xA3 ? "=" : nTag == 0xA5 ? ">=" : nTag == 0xA6 ? "<=" : "~=";
        return "(" + str(a) + pOp + str(b) + ")";
    }
    case 0xA4:
    {
        if (ber_scanf(pBer, "{m{", &a) == LBER_ERROR)
            return "<error>";
        std::string s = "(" + str(a) + "=";
        bool bFinal = false;
        // Pieces are taken while the next tag is one of the three piece tags; any other tag, or
        // the end of the data, closes the list.
        for (ber_tag_t t = ber_peek_tag(pBer, &nLen); t == 0x80 || t == 0x81 || t == 0x82;
             t = ber_peek_tag(pBer, &nLen))
        {
            ber_scanf(pBer, "m", &b);
            // An initial piece has no star before it, the other kinds do. Pieces a, b and c of the
            // kinds 0x80, 0x81 and 0x82 give "a", "*b" and "*c", together "a*b*c".
            s += (t == 0x80 ? "" : "*") + str(b);
            bFinal = t == 0x82;
        }
        ber_scanf(pBer, "}}");
        // Without a final piece the pattern is open at its end: initial a and any b give
        // "(cn=a*b*)".
        return s + (bFinal ? "" : "*") + ")";
    }
    // A presence test has no inner sequence: the content of the element is the attribute name
    // itself.
    case 0x87:
        if (ber_scanf(pBer, "m", &a) == LBER_ERROR)
            return "<error>";
        return "(" + str(a) + "=*)";
    // An unexpected kind goes into the text with its tag in decimal, so that the comparison in the
    // test fails and shows which tag was met.
    default:
        return "<tag " + std::to_string(nTag) + ">";
    }
}

// Binary mode keeps the bytes from being translated. A file that cannot be opened gives empty
// Bytes, which then fail to decode.
Bytes readFile(const std::string& rPath)
{
    std::ifstream in(rPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string FIXTURES = INET_LDAP_FIXTURES;

// Gives a null Message if the file is missing or does not decode, so callers check it before
// reaching into it. The d2i function moves p, not b; how far it got is not looked at here.
Message decodeFixture(const char* pName)
{
    Bytes b = readFile(FIXTURES + "/" + pName);
    const unsigned char* p = b.data();
    return Message(d2i_LDAP_MESSAGE(nullptr, &p, long(b.size())));
}

} // namespace

TEST(LdapLberCrossCheck, SearchRequestWithNestedFilter)
{
    Message m(LDAP_MESSAGE_type_new(LDAP_OP_SEARCH_REQUEST));
    // 300 is 0x012C and needs two content bytes, so the integer is tested beyond the one-byte
    // case.
    m->messageID = integer(300);
    LDAP_SEARCH_REQUEST* s = m->body.searchRequest;
    setString(s->baseObject, "dc=example,dc=test");
    s->scope = enumerated(2);
    s->derefAliases = enumerated(3);
    s->sizeLimit = integer(500);
    s->timeLimit = integer(30);
    s->attrsOnly = 1;
    LDAP_FILTER* pAnd = LDAP_FILTER_type_new(LDAP_FILTER_AND);
    OPENSSL_sk_push(pAnd->body.filters, assertion(LDAP_FILTER_EQUALITY, "objectClass", "person"));
    LDAP_FILTER* pOr = LDAP_FILTER_type_new(LDAP_FILTER_OR);
    LDAP_FILTER* pSub = LDAP_FILTER_type_new(LDAP_FILTER_SUBSTRINGS);
    setString(pSub->body.substrings->type, "cn");
    // The kind doubles as the letter's offset: the expected "a*b*c" holds with the three kinds
    // numbered 0, 1 and 2.
    for (auto k : {LDAP_SUBSTRING_INITIAL, LDAP_SUBSTRING_ANY, LDAP_SUBSTRING_FINAL})
    {
        LDAP_SUBSTRING* x = LDAP_SUBSTRING_type_new(k);
        setString(x->value, std::string(1, char('a' + k)));
        OPENSSL_sk_push(pSub->body.substrings->substrings, x);
    }
    // The stack stores the pointer and makes no copy, so from here on pSub belongs to the or and
    // must not be freed or pushed again.
    OPENSSL_sk_push(pOr->body.filters, pSub);
    OPENSSL_sk_push(pOr->body.filters, assertion(LDAP_FILTER_GREATER_OR_EQUAL, "sn", "x"));
    OPENSSL_sk_push(pOr->body.filters, assertion(LDAP_FILTER_APPROX, "sn", "y"));
    OPENSSL_sk_push(pAnd->body.filters, pOr);
    LDAP_FILTER* pNot = LDAP_FILTER_type_new(LDAP_FILTER_NOT);
    // Whatever filter the new not already holds is freed before its pointer is overwritten, or it
    // would leak. The same goes for the request's own filter below.
    LDAP_FILTER_free(pNot->body.filter);
    pNot->body.filter = present("mail");
    OPENSSL_sk_push(pAnd->body.filters, pNot);
    LDAP_FILTER_free(s->filter);
    s->filter = pAnd;
    OPENSSL_sk_push(s->attributes, octets("cn"));
    OPENSSL_sk_push(s->attributes, octets("mail"));

    Reader r(encoded(m.get()));
    ber_int_t nId, nScope, nDeref, nSize, nTime, nAttrsOnly;
    ber_tag_t nOp;
    berval aBase;
    // "t" only looks at the operation's tag, and the brace after it enters the operation. The
    // format stops before the filter, leaving both levels open, because ber_scanf cannot read a
    // recursive filter.
    ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{meeiib", &nId, &nOp, &aBase, &nScope, &nDeref,
                                    &nSize, &nTime, &nAttrsOnly));
    EXPECT_EQ(300, nId);
    // 0x63 is the application class 0x40, the constructed bit 0x20 and operation number 3.
    EXPECT_EQ(0x63U, nOp);
    EXPECT_EQ("dc=example,dc=test", str(aBase));
    EXPECT_EQ(2, nScope);
    EXPECT_EQ(3, nDeref);
    EXPECT_EQ(500, nSize);
    EXPECT_EQ(30, nTime);
    // BER takes any nonzero byte as true, so the exact value is not compared.
    EXPECT_NE(0, nAttrsOnly);
    EXPECT_EQ("(&(objectClass=person)(|(cn=a*b*c)(sn>=x)(sn~=y))(!(mail=*)))", readFilter(r.pBer));
    BerVarray pAttrs = nullptr;
    // "W" reads the list with its own tag and allocates an array that ends with a null bv_val; the
    // caller frees it.
    ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "W}}", &pAttrs));
    ASSERT_NE(nullptr, pAttrs);
    EXPECT_EQ("cn", str(pAttrs[0]));
    EXPECT_EQ("mail", str(pAttrs[1]));
    EXPECT_EQ(nullptr, pAttrs[2].bv_val);
    ber_bvarray_free(pAttrs);
}

// An entry with a binary value over 64 KiB and values in a given order.
TEST(LdapLberCrossCheck, SearchEntry)
{
    // 70000 is 0x011170, so the length itself takes three bytes after its 0x83 prefix. The NUL in
    // front would make anything that treats the value as a C string see it as empty.
    std::string aPhoto(70000, '\xFF');
    aPhoto[0] = '\0';
    Message m(LDAP_MESSAGE_type_new(LDAP_OP_SEARCH_ENTRY));
    m->messageID = integer(2);
    setString(m->body.entry->objectName, "cn=a,dc=test");
    // Values form a SET OF, which DER would sort. "b" before "a" shows that the codec keeps the
    // order given.
    OPENSSL_sk_push(m->body.entry->attributes, attribute("cn", {"b", "a"}));
    OPENSSL_sk_push(m->body.entry->attributes, attribute("jpegPhoto", {aPhoto}));

    Reader r(encoded(m.get()));
    ber_int_t nId;
    ber_tag_t nOp;
    berval aDn, aType;
    BerVarray pVals = nullptr;
    ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{m{", &nId, &nOp, &aDn));
    EXPECT_EQ(2, nId);
    EXPECT_EQ(0x64U, nOp);
    EXPECT_EQ("cn=a,dc=test", str(aDn));
    ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{m[W]}", &aType, &pVals));
    EXPECT_EQ("cn", str(aType));
    EXPECT_EQ("b", str(pVals[0]));
    EXPECT_EQ("a", str(pVals[1]));
    // The next "W" stores a new array in pVals, so the first one has to go before that.
    ber_bvarray_free(pVals);
    ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{m[W]}", &aType, &pVals));
    EXPECT_EQ("jpegPhoto", str(aType));
    EXPECT_EQ(aPhoto, str(pVals[0]));
    ber_bvarray_free(pVals);
    EXPECT_NE(LBER_ERROR, ber_scanf(r.pBer, "}}}"));
}

// The requests without filters: bind, modify, add, delete, modifyRDN,
// compare, abandon and unbind.
TEST(LdapLberCrossCheck, OtherRequests)
{
    // Shared by the blocks below. Each block has its own Reader, and a, b and c point into it, so
    // they are compared before the block ends.
    ber_int_t nId, n1, n2;
    ber_tag_t nOp, nTag;
    berval a, b, c;
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_BIND_REQUEST));
        m->messageID = integer(1);
        m->body.bindRequest->version = integer(2);
        setString(m->body.bindRequest->name, "cn=admin");
        // The length is passed because a string made from the literal alone would stop after "se".
        setString(m->body.bindRequest->credentials, std::string("se\0cret", 7));
        Reader r(encoded(m.get()));
        // The second "t" picks up the tag of the credentials, 0x80 for a simple password, before
        // "m" reads them without regard to the tag.
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{imtm}}", &nId, &nOp, &n1, &a, &nTag, &b));
        EXPECT_EQ(0x60U, nOp);
        EXPECT_EQ(2, n1);
        EXPECT_EQ("cn=admin", str(a));
        EXPECT_EQ(0x80U, nTag);
        EXPECT_EQ(std::string("se\0cret", 7), str(b));
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_MODIFY_REQUEST));
        m->messageID = integer(2);
        setString(m->body.modifyRequest->object, "cn=a");
        // The two codes also choose the names and values: 0 gives mail with "v0", 2 gives sn with
        // "v2", so swapped modifications would be noticed.
        for (int nOpCode : {0, 2})
        {
            LDAP_MODIFICATION* pMod = LDAP_MODIFICATION_new();
            pMod->operation = enumerated(nOpCode);
            LDAP_ATTRIBUTES_free(pMod->modification);
            pMod->modification =
                attribute(nOpCode ? "sn" : "mail", {"v" + std::to_string(nOpCode)});
            OPENSSL_sk_push(m->body.modifyRequest->modifications, pMod);
        }
        Reader r(encoded(m.get()));
        BerVarray p1 = nullptr, p2 = nullptr;
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{m{{e{m[W]}}{e{m[W]}}}}}", &nId, &nOp, &a, &n1,
                                        &b, &p1, &n2, &c, &p2));
        EXPECT_EQ(0x66U, nOp);
        EXPECT_EQ(0, n1);
        EXPECT_EQ("mail", str(b));
        EXPECT_EQ("v0", str(p1[0]));
        EXPECT_EQ(2, n2);
        EXPECT_EQ("sn", str(c));
        EXPECT_EQ("v2", str(p2[0]));
        ber_bvarray_free(p1);
        ber_bvarray_free(p2);
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_MODIFYRDN_REQUEST));
        m->messageID = integer(3);
        setString(m->body.modifyRDNRequest->entry, "cn=a");
        setString(m->body.modifyRDNRequest->newrdn, "cn=b");
        Reader r(encoded(m.get()));
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{mmb}}", &nId, &nOp, &a, &b, &n1));
        EXPECT_EQ(0x6CU, nOp);
        EXPECT_EQ("cn=b", str(b));
        // The flag was not set above, yet it is sent as an explicit false; "b" would fail if it
        // were left out.
        EXPECT_EQ(0, n1);
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_COMPARE_REQUEST));
        m->messageID = integer(4);
        setString(m->body.compareRequest->entry, "cn=a");
        setString(m->body.compareRequest->ava->attributeType, "sn");
        setString(m->body.compareRequest->ava->attributeValue, "x");
        Reader r(encoded(m.get()));
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{it{m{mm}}}", &nId, &nOp, &a, &b, &c));
        EXPECT_EQ(0x6EU, nOp);
        EXPECT_EQ("sn", str(b));
        EXPECT_EQ("x", str(c));
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_DELETE_REQUEST));
        m->messageID = integer(5);
        setString(m->body.deleteRequest, "cn=a");
        Reader r(encoded(m.get()));
        // The operation is the name itself under an application tag, so no brace enters it. 0x4A
        // is 0x40 plus 10, without the constructed bit.
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{itm}", &nId, &nOp, &a));
        EXPECT_EQ(0x4AU, nOp);
        EXPECT_EQ("cn=a", str(a));
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_ABANDON_REQUEST));
        m->messageID = integer(6);
        m->body.abandonRequest = integer(5);
        Reader r(encoded(m.get()));
        // Here too the tag 0x50 replaces the integer's own, and "i" reads the content directly.
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{iti}", &nId, &nOp, &n1));
        EXPECT_EQ(0x50U, nOp);
        EXPECT_EQ(5, n1);
    }
    {
        Message m(LDAP_MESSAGE_type_new(LDAP_OP_UNBIND_REQUEST));
        m->messageID = integer(7);
        Reader r(encoded(m.get()));
        // "n" reads an element without content.
        ASSERT_NE(LBER_ERROR, ber_scanf(r.pBer, "{itn}", &nId, &nOp));
        EXPECT_EQ(7, nId);
        EXPECT_EQ(0x42U, nOp);
    }
}

// Every captured PDU decodes whole and encodes again to the same bytes.
TEST(LdapServerCaptures, DecodeAndEncodeAgainUnchanged)
{
    std::vector<std::string> aNames;
    if (DIR* d = opendir(FIXTURES.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            // The size test keeps the subtraction from wrapping and leaves out a file named just
            // ".ber".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ber") == 0)
                aNames.push_back(n);
        }
        closedir(d);
    }
    // Guards against a missing or half-filled directory, for which the loop below would check
    // little or nothing and still succeed.
    ASSERT_GE(aNames.size(), 20U);
    for (const auto& n : aNames)
    {
        SCOPED_TRACE(n);
        Bytes b = readFile(FIXTURES + "/" + n);
        const unsigned char* p = b.data();
        Message m(d2i_LDAP_MESSAGE(nullptr, &p, long(b.size())));
        ASSERT_TRUE(m);
        // p has moved to the end of the file, so no bytes trail the message.
        EXPECT_EQ(b.data() + b.size(), p);
        EXPECT_TRUE(inet::ldap::complete(m.get()));
        EXPECT_EQ(toHex(b), toHex(encoded(m.get())));
    }
}

TEST(LdapServerCaptures, ServerAnswersDecodeToTheirValues)
{
    Message aEntry = decodeFixture("search.response.2.ber");
    ASSERT_TRUE(aEntry);
    ASSERT_EQ(LDAP_OP_SEARCH_ENTRY, aEntry->protocolOp);
    EXPECT_EQ("cn=Alice Able,ou=people,dc=example,dc=test", text(aEntry->body.entry->objectName));
    std::vector<std::string> aSeen;
    // Only the first value of each attribute is compared, together with the order of the
    // attributes.
    for (std::size_t i = 0; i < inet::ldap::count(aEntry->body.entry->attributes); ++i)
    {
        auto* a = inet::ldap::at<LDAP_ATTRIBUTES>(aEntry->body.entry->attributes, i);
        aSeen.push_back(text(a->type) + "=" + text(inet::ldap::at<ASN1_STRING>(a->vals, 0)));
    }
    EXPECT_EQ((std::vector<std::string>{"cn=Alice Able", "sn=Able", "mail=alice@example.test"}),
              aSeen);

    struct Case
    {
        const char* pFile;
        int nOp;
        long nCode;
        const char* pMatched;
    };
    // In LDAP 0 is success, 6 a compare that holds, 32 a missing object and 49 refused
    // credentials. For the missing object the server also names the nearest entry above it that
    // exists.
    const Case aCases[] = {
        {"search.response.3.ber", LDAP_OP_SEARCH_RESULT, 0, ""},
        {"search_missing.response.2.ber", LDAP_OP_SEARCH_RESULT, 32, "dc=example,dc=test"},
        {"bind_refused.response.1.ber", LDAP_OP_BIND_RESPONSE, 49, ""},
        {"add.response.2.ber", LDAP_OP_ADD_RESPONSE, 0, ""},
        {"modify.response.2.ber", LDAP_OP_MODIFY_RESPONSE, 0, ""},
        {"compare.response.2.ber", LDAP_OP_COMPARE_RESPONSE, 6, ""},
        {"modrdn.response.2.ber", LDAP_OP_MODIFYRDN_RESPONSE, 0, ""},
        {"delete.response.2.ber", LDAP_OP_DELETE_RESPONSE, 0, ""},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pFile);
        Message m = decodeFixture(c.pFile);
        ASSERT_TRUE(m);
        EXPECT_EQ(c.nOp, m->protocolOp);
        // These operations share one result structure, so the same member serves each row.
        EXPECT_EQ(c.nCode, ASN1_ENUMERATED_get(m->body.result->resultCode));
        EXPECT_EQ(c.pMatched, text(m->body.result->matchedDN));
    }
}
