// SOCKS 4 request and reply layouts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inet::socks
{

constexpr size_t REQUEST_SIZE = 14; // version, command, port, address, "SOCKS\0"
constexpr size_t REPLY_SIZE = 8;    // version, result code, port, address
constexpr unsigned char VERSION = 4;
constexpr unsigned char REPLY_GRANTED = 90;

struct Reply
{
    unsigned char nVersion;
    unsigned char nCode;
    uint16_t nPort;    // host order
    uint32_t nAddress; // host order
};

// Fills the 14 request bytes; port and address in host order.
inline void buildRequest(unsigned char* pRequest, unsigned char nCommand, uint16_t nPort,
                         uint32_t nAddress)
{
    pRequest[0] = VERSION;
    pRequest[1] = nCommand;
    pRequest[2] = static_cast<unsigned char>(nPort >> 8);
    pRequest[3] = static_cast<unsigned char>(nPort);
    pRequest[4] = static_cast<unsigned char>(nAddress >> 24);
    pRequest[5] = static_cast<unsigned char>(nAddress >> 16);
    pRequest[6] = static_cast<unsigned char>(nAddress >> 8);
    pRequest[7] = static_cast<unsigned char>(nAddress);
    const char aUser[] = "SOCKS";
    for (size_t i = 0; i < sizeof(aUser); ++i)
        pRequest[8 + i] = static_cast<unsigned char>(aUser[i]);
}

inline Reply parseReply(const unsigned char* pReply)
{
    Reply aReply;
    aReply.nVersion = pReply[0];
    aReply.nCode = pReply[1];
    aReply.nPort = static_cast<uint16_t>((pReply[2] << 8) | pReply[3]);
    aReply.nAddress = (uint32_t(pReply[4]) << 24) | (uint32_t(pReply[5]) << 16) |
                      (uint32_t(pReply[6]) << 8) | uint32_t(pReply[7]);
    return aReply;
}

// Judged by the result code alone; the version byte is not checked (gateways
// answer with 0) and an address equal to the target is a grant like any other.
inline bool isGranted(const unsigned char* pReply)
{
    return pReply[1] == REPLY_GRANTED;
}

} // namespace inet::socks
