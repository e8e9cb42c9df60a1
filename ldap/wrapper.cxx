// The LDAP object factory.
#include <inet/ldap/ldapwrapper.hxx>

#include <new>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetLDAPWrapper, "inet.INetLDAPWrapper", OObject)

namespace
{
// Makes a T under the wrapper's lock into rp (null when memory ran out).
template <class T> unsigned char make(OMutex& rLock, T*& rp)
{
    // The guard covers both the construction and the store into rp. The previous value of rp is
    // overwritten without being released, so the caller should not pass in a pointer it still
    // needs.
    OGuard aGuard(rLock);
    rp = new (std::nothrow) T();
    return rp != nullptr;
}
} // namespace

// Unlike the factories below, this one hands the object out in a counted reference, so it cannot
// go through make, which stores a raw pointer. The result is false when the reference ended up
// empty.
unsigned char INetLDAPWrapper::newLDAPConnection(ORef<INetCoreLDAPConnection>& rxConnection)
{
    OGuard aGuard(*this);
    rxConnection = new (std::nothrow) INetCoreLDAPConnection();
    return rxConnection.is();
}

// Each expansion passes the wrapper itself as the mutex, and make deduces the class to create from
// the type of rp. A class listed below therefore needs a default constructor.
#define INET_LDAP_FACTORY(Name, Type)                                                              \
    unsigned char INetLDAPWrapper::Name(Type*& rp)                                                 \
    {                                                                                              \
        return make(*this, rp);                                                                    \
    }

INET_LDAP_FACTORY(newLDAPSearchRequestMessage, INetCoreLDAPSearchRequestMessage)
INET_LDAP_FACTORY(newLDAPModifyRequestMessage, INetCoreLDAPModifyRequestMessage)
INET_LDAP_FACTORY(newLDAPAttributeValuePair, INetCoreLDAPAttributeValuePair)
INET_LDAP_FACTORY(newLDAPAttribute, INetCoreLDAPAttribute)
INET_LDAP_FACTORY(newLDAPEntry, INetCoreLDAPEntry)
INET_LDAP_FACTORY(newLDAPModification, INetCoreLDAPModification)
INET_LDAP_FACTORY(newLDAPAndFilter, INetCoreLDAPAndFilter)
INET_LDAP_FACTORY(newLDAPOrFilter, INetCoreLDAPOrFilter)
INET_LDAP_FACTORY(newLDAPNotFilter, INetCoreLDAPNotFilter)
INET_LDAP_FACTORY(newLDAPEqualityMatchFilter, INetCoreLDAPEqualityMatchFilter)
INET_LDAP_FACTORY(newLDAPApproxMatchFilter, INetCoreLDAPApproxMatchFilter)
INET_LDAP_FACTORY(newLDAPGreaterOrEqualFilter, INetCoreLDAPGreaterOrEqualFilter)
INET_LDAP_FACTORY(newLDAPLessOrEqualFilter, INetCoreLDAPLessOrEqualFilter)
INET_LDAP_FACTORY(newLDAPPresentFilter, INetCoreLDAPPresentFilter)
INET_LDAP_FACTORY(newLDAPSubstringFilter, INetCoreLDAPSubstringFilter)

#undef INET_LDAP_FACTORY

} // namespace inet

// Returns null instead of throwing when the memory for the wrapper cannot be allocated, so callers
// have to test the result.
inet::INetLDAPWrapper* NewINetLDAPWrapper()
{
    return new (std::nothrow) inet::INetLDAPWrapper();
}
