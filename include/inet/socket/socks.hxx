// SOCKS version 4 client: CONNECT and BIND over a non-blocking socket, one
// step per readiness event.
//
// Results: 0 done, 1 error, 4 in progress (the socket would block; call the
// same step again when it is ready). A null context makes every function but
// create and destroy return 1 (accept: -1).
//
// Ownership: the context holds its own duplicate of the socket handle and a
// copy of the gateway address; destroyContext releases both. Addresses are
// IPv4 (AF_INET) socket addresses; a gateway given by name must be resolved
// by the caller first.
//
// Threads: a context is used by one thread at a time.
#pragma once

#include <inet/export.hxx>

#include <netinet/in.h>
#include <sys/socket.h>

typedef struct zel_socks_context zel_socks_context;

enum
{
    ZEL_SOCKS_OK = 0,
    ZEL_SOCKS_ERROR = 1,
    ZEL_SOCKS_IN_PROGRESS = 4
};

enum
{
    ZEL_SOCKS_CONNECT = 1,
    ZEL_SOCKS_BIND = 2
};

// Null when the handle is invalid, the address is null or not IPv4, or memory
// is short.
INET_C_API zel_socks_context* __zel_socks_createContext(int hSocket,
                                                        const struct sockaddr* pGateway);
// Prepares the 14-byte request (version 4, command, target port and address,
// user id "SOCKS"); does nothing but return 0 once a request was prepared.
INET_C_API int __zel_socks_initContext(zel_socks_context* pContext, int nCommand,
                                       const struct sockaddr* pTarget);
// Connects to the gateway (0 once connected).
INET_C_API int __zel_socks_connectContext(zel_socks_context* pContext);
// Sends the rest of the request.
INET_C_API int __zel_socks_sendContext(zel_socks_context* pContext);
// Reads the rest of the 8-byte reply, never more (bytes after it stay on the
// socket). End of stream is an error.
INET_C_API int __zel_socks_recvContext(zel_socks_context* pContext);
// Judges the reply just received by its result code (90: granted); 1 until a
// granted reply was received. After the first reply to a BIND it waits for
// the second. pAddr (optional) receives the reply's port and address (0.0.0.0
// stands for the gateway's own address).
INET_C_API int __zel_socks_getContext(zel_socks_context* pContext, struct sockaddr_in* pAddr);
// Null is ignored.
INET_C_API void __zel_socks_destroyContext(zel_socks_context* pContext);
// CONNECT as far as it goes without blocking: the first non-zero step result, else 0.
INET_C_API int __zel_socks_connectSocketTo(zel_socks_context* pContext,
                                           const struct sockaddr* pTarget);
// BIND (a listen on the gateway for a connection from pTarget), likewise.
INET_C_API int __zel_socks_listenOnSocket(zel_socks_context* pContext,
                                          const struct sockaddr* pTarget);
// Reads and judges the BIND's second reply (the peer's address into pPeer).
// On success hands over the context's socket handle (the accepted data flows
// over the gateway connection) and returns it; -1 otherwise (a caller that
// must tell "not complete yet" from failure runs recvContext first).
INET_C_API int __zel_socks_acceptConnectionOnSocket(zel_socks_context* pContext,
                                                    struct sockaddr_in* pPeer);
