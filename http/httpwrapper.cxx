/*
 * Hands out HTTP connections and request objects, and owns one DNS resolver from construction to
 * destruction. The request factories share one template that allocates without throwing and
 * reports failure as false, while creating a connection is left to INetHTTPConnection. The wrapper
 * is its own mutex and holds it during each of these calls.
 */
#include <inet/http/httpwrapper.hxx>

#include <inet/dns/resolver.hxx>

#include <new>

namespace inet
{

namespace
{
template <class T> bool make(OMutex& rMutex, ORef<T>& rxRequest)
{
    OGuard aGuard(rMutex);
    // The caller's reference is replaced even when the allocation fails; it is then empty.
    rxRequest = new (std::nothrow) T();
    return rxRequest.is();
}
} // namespace

INetHTTPWrapper::INetHTTPWrapper() : m_pResolver(nullptr)
{
    OGuard aGuard(*this);
    // Without memory the pointer stays null, which the delete in the destructor accepts.
    m_pResolver = new (std::nothrow) INetCoreDNSResolver();
}

INetHTTPWrapper::~INetHTTPWrapper()
{
    OGuard aGuard(*this);
    delete m_pResolver;
    m_pResolver = nullptr;
}

bool INetHTTPWrapper::newHTTPConnection(ORef<INetHTTPConnection>& rxConnection)
{
    OGuard aGuard(*this);
    return INetHTTPConnection::createInstance(rxConnection);
}

bool INetHTTPWrapper::newHTTPGetRequest(ORef<INetHTTPGetRequest>& rxRequest)
{
    return make(*this, rxRequest);
}

bool INetHTTPWrapper::newHTTPHeadRequest(ORef<INetHTTPHeadRequest>& rxRequest)
{
    return make(*this, rxRequest);
}

bool INetHTTPWrapper::newHTTPPostRequest(ORef<INetHTTPPostRequest>& rxRequest)
{
    return make(*this, rxRequest);
}

bool INetHTTPWrapper::newHTTPPutRequest(ORef<INetHTTPPutRequest>& rxRequest)
{
    return make(*this, rxRequest);
}

bool INetHTTPWrapper::newHTTPDeleteRequest(ORef<INetHTTPDeleteRequest>& rxRequest)
{
    return make(*this, rxRequest);
}

} // namespace inet

inet::INetHTTPWrapper* NewINetHTTPWrapper()
{
    return new (std::nothrow) inet::INetHTTPWrapper();
}
