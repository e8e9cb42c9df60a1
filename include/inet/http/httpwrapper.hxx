// INetHTTPWrapper: hands out HTTP connections and the five kinds of request
// objects, each through a counted reference the caller then holds. While a
// wrapper lives it keeps the process-wide resolver in existence (through the
// resolver facade it owns).
//
// Threads: any; the factory operations of one wrapper are serialised by its
// mutex. Ownership: NewINetHTTPWrapper's result belongs to the caller, who
// deletes it; the objects it made are independent of it and may outlive it.
#pragma once

#include <inet/export.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oreference.hxx>

class INetCoreDNSResolver;

namespace inet
{

class INET_API INetHTTPWrapper : public OMutex
{
public:
    INetHTTPWrapper();
    virtual ~INetHTTPWrapper();

    // Each one sets the reference to a new object (releasing what it held)
    // and answers whether it is set.
    virtual bool newHTTPConnection(ORef<INetHTTPConnection>& rxConnection);
    virtual bool newHTTPGetRequest(ORef<INetHTTPGetRequest>& rxRequest);
    virtual bool newHTTPHeadRequest(ORef<INetHTTPHeadRequest>& rxRequest);
    virtual bool newHTTPPostRequest(ORef<INetHTTPPostRequest>& rxRequest);
    virtual bool newHTTPPutRequest(ORef<INetHTTPPutRequest>& rxRequest);
    virtual bool newHTTPDeleteRequest(ORef<INetHTTPDeleteRequest>& rxRequest);

    INetHTTPWrapper(const INetHTTPWrapper&) = delete;
    INetHTTPWrapper& operator=(const INetHTTPWrapper&) = delete;

private:
    INetCoreDNSResolver* m_pResolver;
};

} // namespace inet

// A new wrapper for the caller (delete it when done); null when memory is
// exhausted.
extern "C" INET_API inet::INetHTTPWrapper* NewINetHTTPWrapper();
