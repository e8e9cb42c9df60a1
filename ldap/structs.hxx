// Helpers on the codec's structures that the message model needs and the C
// interface does not offer: deep copies that work field by field (so an
// incomplete structure copies too), the check that a message is complete
// enough to send, and list access.
#pragma once

#include <inet/ldap/ldapcodec.hxx>

#include <openssl/asn1.h>
#include <openssl/stack.h>

#include <cstddef>

namespace inet::ldap
{

// The protocol operations whose body is an LDAPResult: 1, 5, 7, ..., 15
// (3 is the search request).
inline bool isResultOp(int nOp)
{
    return nOp >= LDAP_OP_BIND_RESPONSE && nOp <= LDAP_OP_COMPARE_RESPONSE && (nOp & 1) &&
           nOp != LDAP_OP_SEARCH_REQUEST;
}

// Deep copies: rDst gets a new structure equal to pSrc (null for a null
// pSrc). False when memory ran out; rDst is then null and nothing leaks.
bool copy(const ASN1_STRING* pSrc, ASN1_STRING*& rDst);
bool copy(const LDAP_ATTRIBUTE_VALUE_PAIR* pSrc, LDAP_ATTRIBUTE_VALUE_PAIR*& rDst);
bool copy(const LDAP_ATTRIBUTES* pSrc, LDAP_ATTRIBUTES*& rDst);
bool copy(const LDAP_ENTRY* pSrc, LDAP_ENTRY*& rDst);
bool copy(const LDAP_SUBSTRING* pSrc, LDAP_SUBSTRING*& rDst);
bool copy(const LDAP_SUBSTRING_FILTER* pSrc, LDAP_SUBSTRING_FILTER*& rDst);
bool copy(const LDAP_FILTER* pSrc, LDAP_FILTER*& rDst);
bool copy(const LDAP_MODIFICATION* pSrc, LDAP_MODIFICATION*& rDst);
bool copy(const LDAP_RESULT* pSrc, LDAP_RESULT*& rDst);
bool copy(const LDAP_MESSAGE* pSrc, LDAP_MESSAGE*& rDst);

// True when every field the encoder would leave out is set: the message ID,
// a known protocolOp with its body, every number field, every filter and
// substring kind, every string. Only such a message conforms when encoded.
bool complete(const LDAP_MESSAGE* p);
bool complete(const LDAP_FILTER* p);

// Number of elements of a list (0 for null).
inline std::size_t count(const OPENSSL_STACK* p)
{
    int n = p ? OPENSSL_sk_num(p) : 0;
    return n > 0 ? std::size_t(n) : 0;
}

template <class T> T* at(const OPENSSL_STACK* p, std::size_t i)
{
    return static_cast<T*>(OPENSSL_sk_value(p, int(i)));
}

// Puts pNew at index i of the list when i is below its length (freeing the
// element it replaces only once pNew is in), otherwise appends it. On
// failure pNew is freed and the list is unchanged.
bool place(OPENSSL_STACK*& rList, std::size_t i, void* pNew, void (*pFree)(void*));

// Element destructors in the form the lists take.
void freeString(void* p);
void freeAttributes(void* p);
void freeFilter(void* p);
void freeSubstring(void* p);
void freeModification(void* p);

} // namespace inet::ldap
