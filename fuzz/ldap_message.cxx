// LDAP PDUs as the connection reads them: back-to-back messages decoded from
// one buffer, each encoded again (which must decode to the same bytes),
// copied and read through the model's getters, and the input also read as a
// lone filter and entry. A failed decode must leave the cursor and the error
// queue as they were.
#include "ldap/structs.hxx"

#include <inet/ldap/ldapcodec.hxx>
#include <inet/ldap/ldapmessage.hxx>

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

template <class T>
std::vector<unsigned char> encode(const T* x, int (*pI2d)(const T*, unsigned char**))
{
    int n = pI2d(x, nullptr);
    if (n < 0)
        std::abort();
    std::vector<unsigned char> b(static_cast<std::size_t>(n));
    unsigned char* p = b.data();
    if (pI2d(x, &p) != n || p != b.data() + n)
        std::abort();
    return b;
}

// Decoding a value's encoding and encoding that again gives the same bytes.
template <class T>
void checkRoundTrip(const T* x, int (*pI2d)(const T*, unsigned char**),
                    T* (*pD2i)(T**, const unsigned char**, long), void (*pFree)(T*))
{
    std::vector<unsigned char> b = encode(x, pI2d);
    const unsigned char* p = b.data();
    T* y = pD2i(nullptr, &p, long(b.size()));
    // Values with unset parts do not decode; ones that did decode always are
    // complete, so this one must.
    if (!y || p != b.data() + b.size() || encode(y, pI2d) != b)
        std::abort();
    pFree(y);
}

// Reads a message through the model's getters, as an application does.
void readThroughModel(const unsigned char* p, long n)
{
    INetCoreLDAPMessage* m = INetCoreLDAPMessage::CreateFromEncodedData(&p, (unsigned long)n);
    if (!m)
        return;
    inet::String s;
    std::string aBytes;
    m->GetMessageID();
    if (INetCoreLDAPResult* r = m->GetResult())
    {
        r->GetResultCode();
        r->GetMatchedDN(s);
        r->GetErrorMessage(s);
        delete r;
    }
    if (INetCoreLDAPEntry* e = m->GetEntry())
    {
        e->GetObjectName(s);
        for (unsigned long i = 0; i < e->GetAttributeCountLong(); ++i)
        {
            INetCoreLDAPAttribute* a = e->GetAttributeLong(i);
            a->GetType(s);
            for (unsigned long k = 0; k < a->GetValueCountLong(); ++k)
                if (!a->GetValueBytes(aBytes, k) ||
                    (k < 0xFFFF && aBytes.size() <= inet::STRING_MAXLEN &&
                     !a->GetValue(s, (unsigned short)k)))
                    std::abort();
            delete a;
        }
        delete e;
    }
    INetCoreLDAPMessage aCopy(*m);
    if (aCopy.GetEncodedLength() != m->GetEncodedLength())
        std::abort();
    delete m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    ERR_clear_error();
    const unsigned char* p = pData;
    long nLeft = long(nSize);
    while (nLeft > 0)
    {
        const unsigned char* pBefore = p;
        LDAP_MESSAGE* m = d2i_LDAP_MESSAGE(nullptr, &p, nLeft);
        if (!m)
        {
            if (p != pBefore || ERR_peek_error() != 0)
                std::abort();
            break;
        }
        nLeft -= long(p - pBefore);
        if (!inet::ldap::complete(m))
            std::abort();
        checkRoundTrip(m, i2d_LDAP_MESSAGE, d2i_LDAP_MESSAGE, LDAP_MESSAGE_free);
        LDAP_MESSAGE* pCopy = nullptr;
        if (!inet::ldap::copy(m, pCopy) ||
            encode(pCopy, i2d_LDAP_MESSAGE) != encode(m, i2d_LDAP_MESSAGE))
            std::abort();
        LDAP_MESSAGE_free(pCopy);
        LDAP_MESSAGE_free(m);
    }

    readThroughModel(pData, long(nSize));
    p = pData;
    if (LDAP_FILTER* f = d2i_LDAP_FILTER(nullptr, &p, long(nSize)))
    {
        checkRoundTrip(f, i2d_LDAP_FILTER, d2i_LDAP_FILTER, LDAP_FILTER_free);
        LDAP_FILTER_free(f);
    }
    p = pData;
    if (LDAP_ENTRY* e = d2i_LDAP_ENTRY(nullptr, &p, long(nSize)))
    {
        checkRoundTrip(e, i2d_LDAP_ENTRY, d2i_LDAP_ENTRY, LDAP_ENTRY_free);
        LDAP_ENTRY_free(e);
    }
    return 0;
}
