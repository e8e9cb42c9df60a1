// Helpers for the LDAP codec tests: hex text to bytes and back, and OpenSSL
// strings made from test values.
#pragma once

#include <inet/ldap/ldapcodec.hxx>

#include <openssl/asn1.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace inet::test
{

using Bytes = std::vector<unsigned char>;

// "30 05 02 01 03": pairs of hex digits; anything else between them is
// ignored.
inline Bytes hex(const std::string& s)
{
    Bytes b;
    int nHigh = -1;
    for (char c : s)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (nHigh < 0)
            nHigh = v;
        else
        {
            b.push_back(static_cast<unsigned char>(nHigh << 4 | v));
            nHigh = -1;
        }
    }
    return b;
}

inline std::string toHex(const unsigned char* p, std::size_t n)
{
    std::string s;
    char a[4];
    for (std::size_t i = 0; i < n; ++i)
    {
        std::snprintf(a, sizeof a, i ? " %02X" : "%02X", p[i]);
        s += a;
    }
    return s;
}

inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline ASN1_STRING* octets(const std::string& s)
{
    ASN1_STRING* p = ASN1_OCTET_STRING_new();
    ASN1_STRING_set(p, s.data(), int(s.size()));
    return p;
}

inline ASN1_STRING* integer(long n)
{
    ASN1_INTEGER* p = ASN1_INTEGER_new();
    ASN1_INTEGER_set(p, n);
    return p;
}

inline ASN1_STRING* enumerated(long n)
{
    ASN1_ENUMERATED* p = ASN1_ENUMERATED_new();
    ASN1_ENUMERATED_set(p, n);
    return p;
}

inline std::string text(const ASN1_STRING* p)
{
    return p ? std::string(reinterpret_cast<const char*>(p->data), std::size_t(p->length))
             : std::string("<null>");
}

// Replaces the string field r with a new value.
inline void setString(ASN1_STRING*& r, const std::string& s)
{
    ASN1_STRING_free(r);
    r = octets(s);
}

// The complete encoding by i2d.
template <class T> Bytes encoded(const T* x, int (*pI2d)(const T*, unsigned char**))
{
    Bytes b(std::size_t(pI2d(x, nullptr)));
    unsigned char* p = b.data();
    pI2d(x, &p);
    return b;
}

inline Bytes encoded(const LDAP_MESSAGE* x)
{
    return encoded(x, i2d_LDAP_MESSAGE);
}

inline Bytes encoded(const LDAP_FILTER* x)
{
    return encoded(x, i2d_LDAP_FILTER);
}

} // namespace inet::test
