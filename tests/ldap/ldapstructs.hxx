// Codec structures built from test values: messages, filters and
// attributes, and the owners that free them.
#pragma once

#include "ldap/ldapwire.hxx"
#include "ldap/structs.hxx"

#include <inet/ldap/ldapcodec.hxx>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace inet::test
{

// One deleter with an overload for each structure, so the same type serves every unique_ptr below.
struct Free
{
    void operator()(LDAP_MESSAGE* p) const { LDAP_MESSAGE_free(p); }
    void operator()(LDAP_FILTER* p) const { LDAP_FILTER_free(p); }
    void operator()(LDAP_ATTRIBUTES* p) const { LDAP_ATTRIBUTES_free(p); }
};
using Message = std::unique_ptr<LDAP_MESSAGE, Free>;
using Filter = std::unique_ptr<LDAP_FILTER, Free>;

// Returns a raw pointer that the caller has to own, for example through Message.
inline LDAP_MESSAGE* message(int nOp, long nId)
{
    LDAP_MESSAGE* m = LDAP_MESSAGE_type_new(nOp);
    m->messageID = integer(nId);
    return m;
}

inline LDAP_FILTER* present(const std::string& rType)
{
    LDAP_FILTER* f = LDAP_FILTER_type_new(LDAP_FILTER_PRESENT);
    setString(f->body.attributeType, rType);
    return f;
}

// nKind must be a kind whose body uses the ava member, since both strings are set through it.
inline LDAP_FILTER* assertion(int nKind, const std::string& rType, const std::string& rValue)
{
    LDAP_FILTER* f = LDAP_FILTER_type_new(nKind);
    setString(f->body.ava->attributeType, rType);
    setString(f->body.ava->attributeValue, rValue);
    return f;
}

// The stack stores the pointers and copies nothing, so a member must not also be held by a Filter
// or put into a second filter.
inline LDAP_FILTER* combine(int nKind, std::vector<LDAP_FILTER*> aMembers)
{
    LDAP_FILTER* f = LDAP_FILTER_type_new(nKind);
    for (LDAP_FILTER* m : aMembers)
        OPENSSL_sk_push(f->body.filters, m);
    return f;
}

inline LDAP_FILTER* negate(LDAP_FILTER* pInner)
{
    LDAP_FILTER* f = LDAP_FILTER_type_new(LDAP_FILTER_NOT);
    // Releases the inner filter already in place before the pointer is overwritten; it would leak
    // otherwise.
    LDAP_FILTER_free(f->body.filter);
    f->body.filter = pInner;
    return f;
}

// The int of each part is its substring kind. Parts are pushed in the order given.
inline LDAP_FILTER* substrings(const std::string& rType,
                               std::vector<std::pair<int, std::string>> aParts)
{
    LDAP_FILTER* f = LDAP_FILTER_type_new(LDAP_FILTER_SUBSTRINGS);
    setString(f->body.substrings->type, rType);
    for (auto& r : aParts)
    {
        LDAP_SUBSTRING* s = LDAP_SUBSTRING_type_new(r.first);
        setString(s->value, r.second);
        OPENSSL_sk_push(f->body.substrings->substrings, s);
    }
    return f;
}

// An empty aValues gives an attribute with a type and no values added.
inline LDAP_ATTRIBUTES* attribute(const std::string& rType, std::vector<std::string> aValues)
{
    LDAP_ATTRIBUTES* a = LDAP_ATTRIBUTES_new();
    setString(a->type, rType);
    for (auto& v : aValues)
        OPENSSL_sk_push(a->vals, octets(v));
    return a;
}

} // namespace inet::test
