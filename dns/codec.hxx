// DNS wire format: the query encoder, name
// expansion, record decoding, the answer checks and the address-text helpers.
// Everything works on (message, length) and never reads past the end.
#pragma once

#include "platform/cursor.hxx"

#include <inet/dns/hostentry.hxx>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inet
{

// One decoded resource record. Owned by the cache (or by whoever created it).
class INetDNSEntry_Impl
{
public:
    INetDNSEntry_Impl(const char* pName, uint16_t nType, uint16_t nClass, int64_t nExpires);
    ~INetDNSEntry_Impl();
    INetDNSEntry_Impl(const INetDNSEntry_Impl&) = delete;
    INetDNSEntry_Impl& operator=(const INetDNSEntry_Impl&) = delete;

    // Replaces the data with a copy of nLen bytes.
    bool setData(const void* pData, uint16_t nLen);
    // For types 2, 5, 12: the target name (data is text with its NUL).
    const char* getTarget() const { return reinterpret_cast<const char*>(m_pData); }
    // For type 1: the address in host order.
    uint32_t getAddress() const;

    uint16_t m_nType;
    uint16_t m_nClass;
    // Absolute expiry in seconds of the system clock; -1 = never.
    int64_t m_nExpires;
    char* m_pName;
    unsigned char* m_pData;
    uint16_t m_nDataLen;
};

namespace dns
{

enum : uint16_t
{
    TYPE_A = 1,
    TYPE_NS = 2,
    TYPE_CNAME = 5,
    TYPE_SOA = 6,
    TYPE_PTR = 12,
    CLASS_IN = 1
};

// Longest TTL kept; longer ones (and the whole top half) are clamped.
constexpr uint32_t MAX_TTL = 86400;
// Size of an expanded name buffer: at most 255 bytes of text and the NUL.
constexpr size_t NAME_BUFFER = 256;
// Longest CNAME chain followed.
constexpr int MAX_CHAIN = 8;

// Expands the DNS name at the cursor into pOut (NAME_BUFFER bytes) and moves
// past it; fails the cursor on any malformed name.
bool readName(Cursor& rCursor, char* pOut, size_t nOutSize);

// Builds a query for pName (one trailing dot is dropped). rLength is set to
// the size needed first (0 for a name that cannot be encoded). False when
// the name is empty, has an empty label, a label over 63 bytes, more than 255
// bytes in wire form, a control byte, or when the buffer is null or short.
bool generateQuery(uint16_t nId, uint16_t nType, unsigned char bRecursion, const char* pName,
                   unsigned char* pBuffer, uint16_t nBufferSize, uint16_t& rLength);

// Expands the name at nPos of (pMsg, nLen) into pOut as dotted text. Only
// 0xC0 pointers to offsets before the current name are followed, at most 64;
// labels with NUL, '.' or control bytes, reserved label types, names over 255
// bytes and reads past the end are malformed. Returns the position after
// the name, or -1 when malformed.
long expandName(const unsigned char* pMsg, size_t nLen, size_t nPos, char* pOut, size_t nOutSize);

// Decodes the record at nPos. The owner name and rdata names must be sound,
// rdlength must fit the message, an address record holds exactly 4 bytes and
// a name in rdata ends inside it. The TTL counts 0 when its top bit is set and
// is capped at MAX_TTL; expiry = nNow + TTL. Returns the position after the
// record and a new entry in rpEntry, or -1 (rpEntry null) when malformed.
long createRecord(INetDNSEntry_Impl*& rpEntry, const unsigned char* pMsg, size_t nLen, size_t nPos,
                  int64_t nNow);

// What an answer datagram means for the request that asked (nId, nType,
// pName).
enum class Verdict
{
    Ignore,  // not an answer to this request (id, question or header unusable)
    Failed,  // the request's answer: an error RCODE, malformed, or no usable record
    Answered // the request's answer with a usable chain in rChain
};

// Checks a datagram against the request and extracts the chain for the name
// asked from the answer section: CNAMEs (at most MAX_CHAIN) then the first A
// record (nType 1) or PTR record (nType 12), class IN. Authority and
// additional sections are not read. The entries in rChain belong to the
// caller (also on Failed, where it is left empty). On Failed, pFailure (when
// given) says why: the error RCODE, malformed, or no usable record.
Verdict checkResponse(const unsigned char* pMsg, size_t nLen, uint16_t nId, uint16_t nType,
                      const char* pName, int64_t nNow, std::vector<INetDNSEntry_Impl*>& rChain,
                      INetCoreDNSHostEntry::Failure* pFailure = nullptr);

// Dotted quad text to an address in host order: exactly four parts of 1-3
// digits each <= 255. Empty text gives 0; anything else that is no quad gives
// 0xFFFFFFFF (so "255.255.255.255" reads as a name).
uint32_t parseDottedQuad(const char* pText);

// "%u.%u.%u.%u" of an address in host order; pOut holds at least 16 bytes.
void formatDottedQuad(uint32_t nAddr, char* pOut);

// The reverse-lookup name "p3.p2.p1.p0.IN-ADDR.ARPA"; pOut holds >= 32 bytes.
void reverseName(uint32_t nAddr, char* pOut);

// True when pName is a host name of letters, digits and hyphens in labels of
// 1-63 bytes (no leading/trailing hyphen), at most 253 bytes.
bool isHostName(const char* pName);

// ASCII case-insensitive equality.
bool equalNames(const char* pA, const char* pB);

} // namespace dns
} // namespace inet
