// inet::INetLDAPWrapper: the factory of every LDAP object of the library,
// the connection and the request, entry, attribute, modification and filter
// objects, each made with its default constructor. Every factory overwrites
// its out parameter (null when memory ran out) and tells whether it made an
// object; the plain objects belong to the caller, the connection is counted
// (newLDAPConnection releases what the reference held). The factories are
// serialised by the wrapper's own lock; any thread.
#pragma once

#include <inet/export.hxx>
#include <inet/ldap/ldapconnection.hxx>
#include <inet/ldap/ldapmessage.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>

namespace inet
{

class INET_API INetLDAPWrapper : public OMutex, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    INetLDAPWrapper() = default;
    ~INetLDAPWrapper() override = default;

    virtual unsigned char newLDAPConnection(ORef<INetCoreLDAPConnection>& rxConnection);
    virtual unsigned char newLDAPSearchRequestMessage(INetCoreLDAPSearchRequestMessage*& rp);
    virtual unsigned char newLDAPModifyRequestMessage(INetCoreLDAPModifyRequestMessage*& rp);
    virtual unsigned char newLDAPAttributeValuePair(INetCoreLDAPAttributeValuePair*& rp);
    virtual unsigned char newLDAPAttribute(INetCoreLDAPAttribute*& rp);
    virtual unsigned char newLDAPEntry(INetCoreLDAPEntry*& rp);
    virtual unsigned char newLDAPModification(INetCoreLDAPModification*& rp);
    virtual unsigned char newLDAPAndFilter(INetCoreLDAPAndFilter*& rp);
    virtual unsigned char newLDAPOrFilter(INetCoreLDAPOrFilter*& rp);
    virtual unsigned char newLDAPNotFilter(INetCoreLDAPNotFilter*& rp);
    virtual unsigned char newLDAPEqualityMatchFilter(INetCoreLDAPEqualityMatchFilter*& rp);
    virtual unsigned char newLDAPApproxMatchFilter(INetCoreLDAPApproxMatchFilter*& rp);
    virtual unsigned char newLDAPGreaterOrEqualFilter(INetCoreLDAPGreaterOrEqualFilter*& rp);
    virtual unsigned char newLDAPLessOrEqualFilter(INetCoreLDAPLessOrEqualFilter*& rp);
    virtual unsigned char newLDAPPresentFilter(INetCoreLDAPPresentFilter*& rp);
    virtual unsigned char newLDAPSubstringFilter(INetCoreLDAPSubstringFilter*& rp);
};

} // namespace inet

// A new wrapper, null when memory runs out; the caller deletes it.
INET_C_API inet::INetLDAPWrapper* NewINetLDAPWrapper();
