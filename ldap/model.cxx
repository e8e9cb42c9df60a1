// The LDAP message, entry and filter classes over the codec's structures.
#include "ldap/structs.hxx"

#include <inet/ldap/ldapmessage.hxx>

#include <climits>
#include <cstdint>

using inet::String;
using namespace inet::ldap;

namespace inet::ldap
{

// Reaches the structure of an object given by reference.
struct Access
{
    // The pointer stays owned by the object it is read from. Callers in this code copy from it or
    // test it for null, and must not free it or keep it past the object's lifetime. It can be null
    // when the object's allocation or copy failed.
    static const LDAP_FILTER* of(const INetCoreLDAPFilter& r) { return r.m_pFilter; }
    static const LDAP_ATTRIBUTE_VALUE_PAIR* of(const INetCoreLDAPAttributeValuePair& r)
    {
        return r.m_pPair;
    }
    static const LDAP_ATTRIBUTES* of(const INetCoreLDAPAttribute& r) { return r.m_pAttribute; }
    static const LDAP_ENTRY* of(const INetCoreLDAPEntry& r) { return r.m_pEntry; }
    static const LDAP_MODIFICATION* of(const INetCoreLDAPModification& r)
    {
        return r.m_pModification;
    }
    // Gives the pointer member itself rather than its value, because CreateFromEncodedData swaps a
    // decoded structure into a message that has already been constructed.
    static LDAP_MESSAGE*& of(INetCoreLDAPMessage& r) { return r.m_pMessage; }
};

} // namespace inet::ldap

namespace
{

// What GetResultCode reports when no usable code can be read. In LDAP 80 is the code "other", so
// callers see a failure and not success, which is 0.
constexpr int RESULT_OTHER = 80;
// Largest count that fits the 16-bit count getters.
constexpr std::size_t COUNT_MAX = 0xFFFF;

// The string's bytes into r; false when there is none or it is too long
// for a String.
bool get(const ASN1_STRING* p, String& r)
{
    // The length is checked before the cast to StrLen below, so the narrowing cannot change it. On
    // failure r keeps its old content, and the getters built on this pass that behaviour on to
    // their callers.
    if (!p || p->length < 0 || p->length > inet::STRING_MAXLEN)
        return false;
    r.Assign(reinterpret_cast<const char*>(p->data), inet::StrLen(p->length));
    return true;
}

// Like get, but without the STRING_MAXLEN limit, so a value that get refuses for its length can
// still be read here. The length is carried explicitly, so zero bytes inside the value are kept.
bool getBytes(const ASN1_STRING* p, std::string& r)
{
    if (!p || p->length < 0)
        return false;
    r.assign(reinterpret_cast<const char*>(p->data), std::size_t(p->length));
    return true;
}

// Replaces rField with pNew when there is one (freeing the old value
// afterwards); false, with rField unchanged, otherwise.
template <class T> bool replace(T*& rField, T* pNew, void (*pFree)(T*))
{
    // A null pNew stands for a failed allocation or copy further up, which lets callers pass the
    // result of a constructor function straight in without testing it first.
    if (!pNew)
        return false;
    // The field takes ownership of pNew and the old value is freed last, so the field does not
    // point at freed memory at any moment. The old value may be null, as for an abandon request
    // whose number was not yet set; pFree has to accept that, as ASN1_STRING_free does.
    T* pOld = rField;
    rField = pNew;
    pFree(pOld);
    return true;
}

// Makes an octet string holding its own copy of the bytes, owned by the caller, or null when
// either allocation fails. An empty string gives a valid object of length 0, which is not the same
// as null.
ASN1_STRING* newString(const String& s)
{
    ASN1_STRING* p = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
    if (p && !ASN1_STRING_set(p, s.GetBuffer(), s.Len()))
    {
        ASN1_STRING_free(p);
        return nullptr;
    }
    return p;
}

// Accepts an empty string and stores it as a zero-length value. Where an empty value must be
// refused, setNonEmpty is used instead.
bool set(ASN1_STRING*& rField, const String& s)
{
    return replace(rField, newString(s), ASN1_STRING_free);
}

// An empty string returns false before anything is allocated, and the field keeps what it held.
bool setNonEmpty(ASN1_STRING*& rField, const String& s)
{
    return !s.IsEmpty() && set(rField, s);
}

// Builds a new number object rather than changing the one in the field, so a failed set leaves the
// old number intact. bEnumerated must match the field's ASN.1 type, since it decides the tag: true
// for scope, alias handling and modification operation, false for IDs, limits and the version.
// Both kinds are ASN1_STRING underneath, so one free function serves them.
bool setNumber(ASN1_STRING*& rField, long n, bool bEnumerated)
{
    ASN1_STRING* p = bEnumerated ? ASN1_ENUMERATED_new() : ASN1_INTEGER_new();
    if (p && !(bEnumerated ? ASN1_ENUMERATED_set(p, n) : ASN1_INTEGER_set(p, n)))
    {
        ASN1_STRING_free(p);
        p = nullptr;
    }
    return replace(rField, p, ASN1_STRING_free);
}

bool numberValue(const ASN1_STRING* p, int64_t& r)
{
    if (!p)
        return false;
    // OpenSSL marks a negative number by adding V_ASN1_NEG to the type, so it is masked out before
    // comparing: a negative ENUMERATED has type 0x10A, and 0x10A without 0x100 is 0x0A, the plain
    // ENUMERATED. The branch matters because each getter rejects the other's type. A number that
    // does not fit in 64 bits also gives false.
    return (p->type & ~V_ASN1_NEG) == V_ASN1_ENUMERATED ? ASN1_ENUMERATED_get_int64(&r, p) == 1
                                                        : ASN1_INTEGER_get_int64(&r, p) == 1;
}

// A deep copy of pSrc into rField, keeping rField when the copy failed.
template <class T> bool setCopy(T*& rField, const T* pSrc, void (*pFree)(T*))
{
    // The copy is finished before the old value is freed. That order lets pSrc be the tree that
    // contains rField, as when a NOT filter is passed to its own SetFilter. Freeing first would
    // destroy the source.
    T* pNew = nullptr;
    return pSrc && copy(pSrc, pNew) && replace(rField, pNew, pFree);
}

// A deep copy of pSrc put at nIndex of rList (replacing or appending).
template <class T>
bool placeCopy(OPENSSL_STACK*& rList, std::size_t nIndex, const T* pSrc, void (*pFree)(void*))
{
    // Works on a copy, so the caller's object stays independent of the list. The copy is handed to
    // place along with pFree and is not touched here again, so place is responsible for it
    // whatever the outcome.
    T* pNew = nullptr;
    return pSrc && copy(pSrc, pNew) && place(rList, nIndex, pNew, pFree);
}

// The list position of an index: 0xFFFF always appends.
std::size_t slot(unsigned short nIndex)
{
    // Indexes 0 to 65534 are passed on unchanged, while 65535 becomes SIZE_MAX, a position beyond
    // the end of any list. The setters go through here; the getters do not, so for them 65535 is
    // an ordinary index.
    return nIndex == 0xFFFF ? SIZE_MAX : nIndex;
}

unsigned short saturated(std::size_t n)
{
    // Clamps instead of letting the cast wrap: 70000 entries are reported as 65535, where a bare
    // cast would give 4464. A result of 65535 therefore means "at least that many", and the Long
    // variants give the exact count.
    return static_cast<unsigned short>(n > COUNT_MAX ? COUNT_MAX : n);
}

// The filter's body when it is of kind nKind.
LDAP_FILTER* ofKind(LDAP_FILTER* p, int nKind)
{
    // The body is a union, so the kind has to be checked before a member of it is used; reading
    // the wrong member would treat one structure as another. A filter without a body is refused
    // too, which lets callers dereference the body straight away.
    return p && p->kind == nKind && p->body.ptr ? p : nullptr;
}

// The message's body when it is of operation nOp.
void* bodyOf(LDAP_MESSAGE* p, int nOp)
{
    // Does for messages what ofKind does for filters. The result is untyped, so the caller's cast
    // must name the structure that belongs to the same nOp it passes.
    return p && p->protocolOp == nOp ? p->body.ptr : nullptr;
}

template <class T> T* copied(const T* p)
{
    // Starts as null so that a copy which produces nothing yields null. The constructors cannot
    // report failure, so an object may end up without a structure, and that is why the methods
    // test their pointer before using it.
    T* pCopy = nullptr;
    copy(p, pCopy);
    return pCopy;
}

} // namespace

// ---------------------------------------------------------------- result

INetCoreLDAPResult::INetCoreLDAPResult() : m_pResult(LDAP_RESULT_new()) {}

// Takes a deep copy; pResult remains the caller's to free. GetResult relies on this to return a
// result that outlives its message.
INetCoreLDAPResult::INetCoreLDAPResult(const ldap_result_st* pResult) : m_pResult(copied(pResult))
{
}

INetCoreLDAPResult::INetCoreLDAPResult(const INetCoreLDAPResult& rOther)
    : m_pResult(copied(rOther.m_pResult))
{
}

INetCoreLDAPResult::~INetCoreLDAPResult()
{
    LDAP_RESULT_free(m_pResult);
}

int INetCoreLDAPResult::GetResultCode() const
{
    int64_t n;
    // n is only read once numberValue has succeeded, so it needs no initial value. The range test
    // prevents a misleading cast: a code of 4294967296 would commonly be cut down to 0, which
    // means success, but is reported as 80 instead.
    if (!m_pResult || !numberValue(m_pResult->resultCode, n) || n < INT_MIN || n > INT_MAX)
        return RESULT_OTHER;
    return int(n);
}

unsigned char INetCoreLDAPResult::GetMatchedDN(String& rDN) const
{
    return m_pResult && get(m_pResult->matchedDN, rDN);
}

unsigned char INetCoreLDAPResult::GetErrorMessage(String& rMessage) const
{
    return m_pResult && get(m_pResult->errorMessage, rMessage);
}

// ---------------------------------------------------------------- pair

INetCoreLDAPAttributeValuePair::INetCoreLDAPAttributeValuePair()
    : m_pPair(LDAP_ATTRIBUTE_VALUE_PAIR_new())
{
}

INetCoreLDAPAttributeValuePair::INetCoreLDAPAttributeValuePair(
    const ldap_attribute_value_pair_st* pPair)
    : m_pPair(copied(pPair))
{
}

INetCoreLDAPAttributeValuePair::INetCoreLDAPAttributeValuePair(
    const INetCoreLDAPAttributeValuePair& rOther)
    : m_pPair(copied(rOther.m_pPair))
{
}

INetCoreLDAPAttributeValuePair::~INetCoreLDAPAttributeValuePair()
{
    LDAP_ATTRIBUTE_VALUE_PAIR_free(m_pPair);
}

unsigned char INetCoreLDAPAttributeValuePair::GetType(String& rType) const
{
    return m_pPair && get(m_pPair->attributeType, rType);
}

unsigned char INetCoreLDAPAttributeValuePair::GetValue(String& rValue) const
{
    return m_pPair && get(m_pPair->attributeValue, rValue);
}

// Use this for binary values or ones longer than STRING_MAXLEN, for which GetValue returns false.
unsigned char INetCoreLDAPAttributeValuePair::GetValueBytes(std::string& rValue) const
{
    return m_pPair && getBytes(m_pPair->attributeValue, rValue);
}

unsigned char INetCoreLDAPAttributeValuePair::SetType(const String& rType)
{
    return m_pPair && set(m_pPair->attributeType, rType);
}

unsigned char INetCoreLDAPAttributeValuePair::SetValue(const String& rValue)
{
    return m_pPair && set(m_pPair->attributeValue, rValue);
}

// ---------------------------------------------------------------- attribute

INetCoreLDAPAttribute::INetCoreLDAPAttribute() : m_pAttribute(LDAP_ATTRIBUTES_new()) {}

INetCoreLDAPAttribute::INetCoreLDAPAttribute(const ldap_attributes_st* pAttribute)
    : m_pAttribute(copied(pAttribute))
{
}

INetCoreLDAPAttribute::INetCoreLDAPAttribute(const INetCoreLDAPAttribute& rOther)
    : m_pAttribute(copied(rOther.m_pAttribute))
{
}

INetCoreLDAPAttribute::~INetCoreLDAPAttribute()
{
    LDAP_ATTRIBUTES_free(m_pAttribute);
}

unsigned char INetCoreLDAPAttribute::GetType(String& rType) const
{
    return m_pAttribute && get(m_pAttribute->type, rType);
}

unsigned short INetCoreLDAPAttribute::GetValueCount() const
{
    return saturated(GetValueCountLong());
}

unsigned long INetCoreLDAPAttribute::GetValueCountLong() const
{
    return m_pAttribute ? count(m_pAttribute->vals) : 0;
}

unsigned char INetCoreLDAPAttribute::GetValue(String& rValue, unsigned short nIndex) const
{
    // This one comparison also covers an object without a structure, because its count is 0 and no
    // index is below 0. vals is then not dereferenced.
    return nIndex < GetValueCountLong() && get(at<ASN1_STRING>(m_pAttribute->vals, nIndex), rValue);
}

// Takes a long index, so it also reaches values beyond position 65535, which the 16-bit index of
// GetValue cannot name.
unsigned char INetCoreLDAPAttribute::GetValueBytes(std::string& rValue, unsigned long nIndex) const
{
    return nIndex < GetValueCountLong() &&
           getBytes(at<ASN1_STRING>(m_pAttribute->vals, nIndex), rValue);
}

unsigned char INetCoreLDAPAttribute::SetType(const String& rType)
{
    return m_pAttribute && set(m_pAttribute->type, rType);
}

unsigned char INetCoreLDAPAttribute::SetValue(const String& rValue, unsigned short nIndex)
{
    ASN1_STRING* p;
    // The structure is tested before newString runs, so no string is created when there is no list
    // to put it in. Once created, it belongs to place, which gets freeString to release it.
    return m_pAttribute && (p = newString(rValue)) &&
           place(m_pAttribute->vals, slot(nIndex), p, freeString);
}

// ---------------------------------------------------------------- entry

INetCoreLDAPEntry::INetCoreLDAPEntry() : m_pEntry(LDAP_ENTRY_new()) {}

INetCoreLDAPEntry::INetCoreLDAPEntry(const ldap_entry_st* pEntry) : m_pEntry(copied(pEntry)) {}

INetCoreLDAPEntry::INetCoreLDAPEntry(const INetCoreLDAPEntry& rOther)
    : m_pEntry(copied(rOther.m_pEntry))
{
}

INetCoreLDAPEntry::~INetCoreLDAPEntry()
{
    LDAP_ENTRY_free(m_pEntry);
}

unsigned char INetCoreLDAPEntry::GetObjectName(String& rName) const
{
    return m_pEntry && get(m_pEntry->objectName, rName);
}

unsigned short INetCoreLDAPEntry::GetAttributeCount() const
{
    return saturated(GetAttributeCountLong());
}

unsigned long INetCoreLDAPEntry::GetAttributeCountLong() const
{
    return m_pEntry ? count(m_pEntry->attributes) : 0;
}

INetCoreLDAPAttribute* INetCoreLDAPEntry::GetAttribute(unsigned short nIndex) const
{
    return GetAttributeLong(nIndex);
}

// Returns a new object that the caller must delete, or null for an index out of range. It holds a
// deep copy, so changing it does not change the entry; the change has to be written back with
// SetAttribute.
INetCoreLDAPAttribute* INetCoreLDAPEntry::GetAttributeLong(unsigned long nIndex) const
{
    if (nIndex >= GetAttributeCountLong())
        return nullptr;
    auto* p = new INetCoreLDAPAttribute(at<LDAP_ATTRIBUTES>(m_pEntry->attributes, nIndex));
    // The copy inside the constructor may have failed. Returning null here spares the caller an
    // attribute that looks valid but reports no type and no values.
    if (!Access::of(*p))
    {
        delete p;
        return nullptr;
    }
    return p;
}

unsigned char INetCoreLDAPEntry::SetObjectName(const String& rName)
{
    return m_pEntry && set(m_pEntry->objectName, rName);
}

// Stores a copy, so rAttribute should be filled in before the call; values added to it afterwards
// do not reach the entry.
unsigned char INetCoreLDAPEntry::SetAttribute(const INetCoreLDAPAttribute& rAttribute,
                                              unsigned short nIndex)
{
    return m_pEntry &&
           placeCopy(m_pEntry->attributes, slot(nIndex), Access::of(rAttribute), freeAttributes);
}

// ---------------------------------------------------------------- filters

INetCoreLDAPFilter::INetCoreLDAPFilter() : m_pFilter(LDAP_FILTER_new()) {}

// The derived classes choose their kind here, and their setters ask ofKind for the same constant.
// The two must agree, or the setters return false on every call.
INetCoreLDAPFilter::INetCoreLDAPFilter(int nKind) : m_pFilter(LDAP_FILTER_type_new(nKind)) {}

INetCoreLDAPFilter::INetCoreLDAPFilter(const INetCoreLDAPFilter& rOther)
    : m_pFilter(copied(rOther.m_pFilter))
{
}

INetCoreLDAPFilter::~INetCoreLDAPFilter()
{
    LDAP_FILTER_free(m_pFilter);
}

INetCoreLDAPAndFilter::INetCoreLDAPAndFilter() : INetCoreLDAPFilter(LDAP_FILTER_AND) {}

// Operands are copied in and may themselves be composite filters, so a tree is built from the
// leaves upwards. Calling this repeatedly with index 0xFFFF adds operands in call order.
unsigned char INetCoreLDAPAndFilter::SetFilter(const INetCoreLDAPFilter& rFilter,
                                               unsigned short nIndex)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_AND);
    return f && placeCopy(f->body.filters, slot(nIndex), Access::of(rFilter), freeFilter);
}

INetCoreLDAPOrFilter::INetCoreLDAPOrFilter() : INetCoreLDAPFilter(LDAP_FILTER_OR) {}

unsigned char INetCoreLDAPOrFilter::SetFilter(const INetCoreLDAPFilter& rFilter,
                                              unsigned short nIndex)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_OR);
    return f && placeCopy(f->body.filters, slot(nIndex), Access::of(rFilter), freeFilter);
}

INetCoreLDAPNotFilter::INetCoreLDAPNotFilter() : INetCoreLDAPFilter(LDAP_FILTER_NOT) {}

// A NOT has a single operand, so there is no index and a second call replaces the first filter.
unsigned char INetCoreLDAPNotFilter::SetFilter(const INetCoreLDAPFilter& rFilter)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_NOT);
    return f && setCopy(f->body.filter, Access::of(rFilter), LDAP_FILTER_free);
}

namespace
{

// Shared by the equality, greater-or-equal, less-or-equal and approximate filters, whose bodies
// are all an attribute and value pair in body.ava. nKind ties the call to the class making it, so
// the union member is known to be the right one.
bool setAssertion(LDAP_FILTER* pFilter, int nKind, const INetCoreLDAPAttributeValuePair& rPair)
{
    LDAP_FILTER* f = ofKind(pFilter, nKind);
    return f && setCopy(f->body.ava, Access::of(rPair), LDAP_ATTRIBUTE_VALUE_PAIR_free);
}

} // namespace

INetCoreLDAPEqualityMatchFilter::INetCoreLDAPEqualityMatchFilter()
    : INetCoreLDAPFilter(LDAP_FILTER_EQUALITY)
{
}

unsigned char
INetCoreLDAPEqualityMatchFilter::SetAssertion(const INetCoreLDAPAttributeValuePair& rPair)
{
    return setAssertion(m_pFilter, LDAP_FILTER_EQUALITY, rPair);
}

INetCoreLDAPSubstringFilter::INetCoreLDAPSubstringFilter()
    : INetCoreLDAPFilter(LDAP_FILTER_SUBSTRINGS)
{
}

unsigned char INetCoreLDAPSubstringFilter::SetAttributeType(const String& rType)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_SUBSTRINGS);
    return f && setNonEmpty(f->body.substrings->type, rType);
}

// Adds one piece of the pattern. For cn=ab*yz, set the type to cn, then add "ab" as initial and
// "yz" as final, both with index 0xFFFF. The list order comes from the indexes given, not from
// ePosition.
unsigned char INetCoreLDAPSubstringFilter::SetSubstring(const String& rValue,
                                                        INetCoreLDAPSubstringPosition ePosition,
                                                        unsigned short nIndex)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_SUBSTRINGS);
    // ePosition is range-checked because a caller can cast any integer to the enum, and its value
    // is used directly as the kind of the new substring. The enum's numbering must therefore stay
    // in step with the structure's kinds.
    if (!f || rValue.IsEmpty() || ePosition < SUBSTRING_INITIAL || ePosition > SUBSTRING_FINAL)
        return false;
    LDAP_SUBSTRING* s = LDAP_SUBSTRING_type_new(ePosition);
    // Until place is called the new substring belongs to this function, so it is freed here if its
    // value cannot be set. From place onwards it must not be freed here.
    if (!s || !set(s->value, rValue))
    {
        LDAP_SUBSTRING_free(s);
        return false;
    }
    return place(f->body.substrings->substrings, slot(nIndex), s, freeSubstring);
}

INetCoreLDAPGreaterOrEqualFilter::INetCoreLDAPGreaterOrEqualFilter()
    : INetCoreLDAPFilter(LDAP_FILTER_GREATER_OR_EQUAL)
{
}

unsigned char
INetCoreLDAPGreaterOrEqualFilter::SetAssertion(const INetCoreLDAPAttributeValuePair& rPair)
{
    return setAssertion(m_pFilter, LDAP_FILTER_GREATER_OR_EQUAL, rPair);
}

INetCoreLDAPLessOrEqualFilter::INetCoreLDAPLessOrEqualFilter()
    : INetCoreLDAPFilter(LDAP_FILTER_LESS_OR_EQUAL)
{
}

unsigned char
INetCoreLDAPLessOrEqualFilter::SetAssertion(const INetCoreLDAPAttributeValuePair& rPair)
{
    return setAssertion(m_pFilter, LDAP_FILTER_LESS_OR_EQUAL, rPair);
}

INetCoreLDAPPresentFilter::INetCoreLDAPPresentFilter() : INetCoreLDAPFilter(LDAP_FILTER_PRESENT) {}

// The body of a presence filter is the attribute name itself, with no structure around it, so the
// setter replaces the body pointer directly.
unsigned char INetCoreLDAPPresentFilter::SetAttributeType(const String& rType)
{
    LDAP_FILTER* f = ofKind(m_pFilter, LDAP_FILTER_PRESENT);
    return f && setNonEmpty(f->body.attributeType, rType);
}

INetCoreLDAPApproxMatchFilter::INetCoreLDAPApproxMatchFilter()
    : INetCoreLDAPFilter(LDAP_FILTER_APPROX)
{
}

unsigned char
INetCoreLDAPApproxMatchFilter::SetAssertion(const INetCoreLDAPAttributeValuePair& rPair)
{
    return setAssertion(m_pFilter, LDAP_FILTER_APPROX, rPair);
}

// ---------------------------------------------------------------- modification

INetCoreLDAPModification::INetCoreLDAPModification() : m_pModification(LDAP_MODIFICATION_new()) {}

INetCoreLDAPModification::INetCoreLDAPModification(const INetCoreLDAPModification& rOther)
    : m_pModification(copied(rOther.m_pModification))
{
}

INetCoreLDAPModification::~INetCoreLDAPModification()
{
    LDAP_MODIFICATION_free(m_pModification);
}

// The operation is an ENUMERATED in the protocol, hence the true; the enum's numeric value is what
// gets encoded.
unsigned char INetCoreLDAPModification::SetOperation(INetCoreLDAPModificationOpcode eOperation)
{
    return m_pModification && setNumber(m_pModification->operation, eOperation, true);
}

unsigned char INetCoreLDAPModification::SetAttribute(const INetCoreLDAPAttribute& rAttribute)
{
    return m_pModification &&
           setCopy(m_pModification->modification, Access::of(rAttribute), LDAP_ATTRIBUTES_free);
}

// ---------------------------------------------------------------- message

INetCoreLDAPMessage::INetCoreLDAPMessage() : m_pMessage(LDAP_MESSAGE_new()) {}

// The operation selects which body the message has. It is fixed by the derived class, and the
// setters there return false on a message of a different operation.
INetCoreLDAPMessage::INetCoreLDAPMessage(int nProtocolOp)
    : m_pMessage(LDAP_MESSAGE_type_new(nProtocolOp))
{
}

INetCoreLDAPMessage::INetCoreLDAPMessage(const INetCoreLDAPMessage& rOther)
    : m_pMessage(copied(rOther.m_pMessage))
{
}

INetCoreLDAPMessage::~INetCoreLDAPMessage()
{
    LDAP_MESSAGE_free(m_pMessage);
}

// Returns 0 when there is no readable ID, so 0 cannot be told apart from a stored ID of 0. Only
// the low 16 bits are returned: 65537 comes back as 1. IDs set through SetMessageID are 16 bits
// wide and come back unchanged.
unsigned short INetCoreLDAPMessage::GetMessageID() const
{
    int64_t n;
    if (!m_pMessage || !numberValue(m_pMessage->messageID, n))
        return 0;
    return static_cast<unsigned short>(n & 0xFFFF);
}

unsigned char INetCoreLDAPMessage::SetMessageID(unsigned short nID)
{
    return m_pMessage && setNumber(m_pMessage->messageID, nID, false);
}

bool INetCoreLDAPMessage::IsComplete() const
{
    return complete(m_pMessage);
}

unsigned long INetCoreLDAPMessage::GetEncodedLength() const
{
    if (!IsComplete())
        return 0;
    // With a null output pointer, i2d only measures the encoding and writes nothing. Zero or a
    // negative result means failure, and both are reported as 0.
    int n = i2d_LDAP_MESSAGE(m_pMessage, nullptr);
    return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// Returns the number of bytes written, or 0 if the message is incomplete, the buffer is null or
// too small, or encoding fails. Call GetEncodedLength first to size the buffer; a buffer one byte
// short is refused before anything is written.
unsigned long INetCoreLDAPMessage::GetEncodedData(unsigned char* pBuffer, unsigned long nSize) const
{
    unsigned long n = GetEncodedLength();
    if (!pBuffer || !n || nSize < n)
        return 0;
    // i2d moves the pointer it is given past the bytes it wrote, so it gets a separate variable
    // and the length comes from n.
    unsigned char* p = pBuffer;
    return i2d_LDAP_MESSAGE(m_pMessage, &p) > 0 ? n : 0;
}

// Decodes one message from the front of the buffer and returns a new object the caller must
// delete. On success the cursor moves past the bytes used: if the first message takes 14 bytes, it
// ends up 14 bytes further on, ready for the next call. The caller must reduce nLength by the same
// amount.
INetCoreLDAPMessage* INetCoreLDAPMessage::CreateFromEncodedData(const unsigned char** ppCursor,
                                                                unsigned long nLength)
{
    if (!ppCursor || !*ppCursor)
        return nullptr;
    // Decoding advances this local copy, and the caller's cursor is updated only after success.
    // After a failure the caller can retry from the same start, for instance once more data has
    // arrived.
    const unsigned char* p = *ppCursor;
    // d2i takes a signed long. Without the clamp, a length above LONG_MAX would turn negative in
    // the cast; with a 32-bit long, 0xFFFFFFFF would become -1.
    LDAP_MESSAGE* x = d2i_LDAP_MESSAGE(
        nullptr, &p, nLength > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : long(nLength));
    if (!x)
        return nullptr;
    // The default constructor allocates an empty message of its own. It is freed before the
    // decoded one takes its place, otherwise it would leak; from then on the object owns x and
    // frees it in its destructor.
    auto* m = new INetCoreLDAPMessage;
    LDAP_MESSAGE*& rField = Access::of(*m);
    LDAP_MESSAGE_free(rField);
    rField = x;
    *ppCursor = p;
    return m;
}

INetCoreLDAPMessage* INetCoreLDAPMessage::CreateFromEncodedData(unsigned char** ppCursor,
                                                                unsigned long nLength)
{
    // The cast is harmless to the data: the const overload changes the cursor but does not write
    // through it.
    return CreateFromEncodedData(const_cast<const unsigned char**>(ppCursor), nLength);
}

unsigned char INetCoreLDAPMessage::IsResult() const
{
    // Several operations carry a result, so this asks isResultOp rather than comparing with a
    // single operation as bodyOf does. The body must be present as well, since GetResult goes on
    // to read it.
    return m_pMessage && isResultOp(m_pMessage->protocolOp) && m_pMessage->body.ptr;
}

unsigned char INetCoreLDAPMessage::IsEntry() const
{
    return bodyOf(m_pMessage, LDAP_OP_SEARCH_ENTRY) != nullptr;
}

// Returns a copy the caller must delete, or null when the message is not a result. The object does
// not depend on the message, which may be deleted first. Should the copy fail, GetResultCode on
// the returned object gives 80.
INetCoreLDAPResult* INetCoreLDAPMessage::GetResult() const
{
    return IsResult() ? new INetCoreLDAPResult(m_pMessage->body.result) : nullptr;
}

// Same ownership as GetResult. Add requests keep an entry in the same union member, but IsEntry
// accepts search entries alone, so they give null here.
INetCoreLDAPEntry* INetCoreLDAPMessage::GetEntry() const
{
    return IsEntry() ? new INetCoreLDAPEntry(m_pMessage->body.entry) : nullptr;
}

// ---------------------------------------------------------------- requests

INetCoreLDAPBindRequestMessage::INetCoreLDAPBindRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_BIND_REQUEST)
{
}

unsigned char INetCoreLDAPBindRequestMessage::SetLDAPVersion(unsigned short nVersion)
{
    auto* b = static_cast<LDAP_BIND_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_BIND_REQUEST));
    return b && setNumber(b->version, nVersion, false);
}

// An empty name is accepted, unlike in most of the other requests, because an anonymous bind sends
// one.
unsigned char INetCoreLDAPBindRequestMessage::SetObjectName(const String& rName)
{
    auto* b = static_cast<LDAP_BIND_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_BIND_REQUEST));
    return b && set(b->name, rName);
}

unsigned char INetCoreLDAPBindRequestMessage::SetObjectPassword(const String& rPassword)
{
    auto* b = static_cast<LDAP_BIND_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_BIND_REQUEST));
    if (!b || !set(b->credentials, rPassword))
        return false;
    // The method is switched to simple only after the password has been stored. If storing fails,
    // both the old credentials and the old method remain, so the two still belong together.
    b->authentication = LDAP_AUTH_SIMPLE;
    return true;
}

INetCoreLDAPUnbindRequestMessage::INetCoreLDAPUnbindRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_UNBIND_REQUEST)
{
}

INetCoreLDAPSearchRequestMessage::INetCoreLDAPSearchRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_SEARCH_REQUEST)
{
}

INetCoreLDAPSearchRequestMessage::INetCoreLDAPSearchRequestMessage(
    const INetCoreLDAPSearchRequestMessage& rOther)
    : INetCoreLDAPMessage(rOther)
{
}

namespace
{

// The search setters all go through this, so on a message without a search body they return false
// and change nothing.
LDAP_SEARCH_REQUEST* search(LDAP_MESSAGE* p)
{
    return static_cast<LDAP_SEARCH_REQUEST*>(bodyOf(p, LDAP_OP_SEARCH_REQUEST));
}

} // namespace

unsigned char INetCoreLDAPSearchRequestMessage::SetBaseObject(const String& rBase)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setNonEmpty(s->baseObject, rBase);
}

unsigned char INetCoreLDAPSearchRequestMessage::SetScope(INetCoreLDAPSearchScope eScope)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setNumber(s->scope, eScope, true);
}

unsigned char INetCoreLDAPSearchRequestMessage::SetDerefAlias(INetCoreLDAPSearchDerefAlias eDeref)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setNumber(s->derefAliases, eDeref, true);
}

// Stored as an INTEGER, like the time limit. In LDAP a limit of 0 means that the client asks for
// no limit.
unsigned char INetCoreLDAPSearchRequestMessage::SetSizeLimit(unsigned short nLimit)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setNumber(s->sizeLimit, nLimit, false);
}

unsigned char INetCoreLDAPSearchRequestMessage::SetTimeLimit(unsigned short nLimit)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setNumber(s->timeLimit, nLimit, false);
}

// A plain flag held in the structure, so nothing is allocated and the call can fail only when
// there is no search body.
unsigned char INetCoreLDAPSearchRequestMessage::SetAttributesOnly(unsigned char bOnly)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    if (!s)
        return false;
    s->attrsOnly = bOnly;
    return true;
}

// Copies the whole filter tree, so the filter must be complete before this call. Operands added to
// rFilter later do not reach the request, and rFilter may be destroyed straight afterwards.
unsigned char INetCoreLDAPSearchRequestMessage::SetFilter(const INetCoreLDAPFilter& rFilter)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    return s && setCopy(s->filter, Access::of(rFilter), LDAP_FILTER_free);
}

unsigned char INetCoreLDAPSearchRequestMessage::SetAttributeType(const String& rType,
                                                                 unsigned short nIndex)
{
    LDAP_SEARCH_REQUEST* s = search(m_pMessage);
    ASN1_STRING* p;
    return s && (p = newString(rType)) && place(s->attributes, slot(nIndex), p, freeString);
}

INetCoreLDAPModifyRequestMessage::INetCoreLDAPModifyRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_MODIFY_REQUEST)
{
}

INetCoreLDAPModifyRequestMessage::INetCoreLDAPModifyRequestMessage(
    const INetCoreLDAPModifyRequestMessage& rOther)
    : INetCoreLDAPMessage(rOther)
{
}

unsigned char INetCoreLDAPModifyRequestMessage::SetObjectName(const String& rName)
{
    auto* m = static_cast<LDAP_MODIFY_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_MODIFY_REQUEST));
    return m && setNonEmpty(m->object, rName);
}

// The server applies modifications in list order, so the index matters when two of them touch the
// same attribute. The modification is copied and can be reused for the next call.
unsigned char
INetCoreLDAPModifyRequestMessage::SetModification(const INetCoreLDAPModification& rModification,
                                                  unsigned short nIndex)
{
    auto* m = static_cast<LDAP_MODIFY_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_MODIFY_REQUEST));
    return m &&
           placeCopy(m->modifications, slot(nIndex), Access::of(rModification), freeModification);
}

INetCoreLDAPAddRequestMessage::INetCoreLDAPAddRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_ADD_REQUEST)
{
}

unsigned char INetCoreLDAPAddRequestMessage::SetEntry(const INetCoreLDAPEntry& rEntry)
{
    // bodyOf serves only as a check here. setCopy needs a reference to the pointer in the union so
    // that it can replace it, and the value returned by bodyOf would not provide that.
    return bodyOf(m_pMessage, LDAP_OP_ADD_REQUEST) &&
           setCopy(m_pMessage->body.entry, Access::of(rEntry), LDAP_ENTRY_free);
}

INetCoreLDAPDeleteRequestMessage::INetCoreLDAPDeleteRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_DELETE_REQUEST)
{
}

unsigned char INetCoreLDAPDeleteRequestMessage::SetObjectName(const String& rName)
{
    // A delete request consists of the name alone, so the whole body is replaced, again through
    // the union member and not through the result of bodyOf.
    return bodyOf(m_pMessage, LDAP_OP_DELETE_REQUEST) && set(m_pMessage->body.deleteRequest, rName);
}

INetCoreLDAPModifyRDNRequestMessage::INetCoreLDAPModifyRDNRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_MODIFYRDN_REQUEST)
{
}

unsigned char INetCoreLDAPModifyRDNRequestMessage::SetObjectName(const String& rName)
{
    auto* m = static_cast<LDAP_MODIFYRDN_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_MODIFYRDN_REQUEST));
    return m && setNonEmpty(m->entry, rName);
}

unsigned char INetCoreLDAPModifyRDNRequestMessage::SetNewRDN(const String& rRDN)
{
    auto* m = static_cast<LDAP_MODIFYRDN_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_MODIFYRDN_REQUEST));
    return m && setNonEmpty(m->newrdn, rRDN);
}

INetCoreLDAPCompareRequestMessage::INetCoreLDAPCompareRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_COMPARE_REQUEST)
{
}

unsigned char INetCoreLDAPCompareRequestMessage::SetObjectName(const String& rName)
{
    auto* c = static_cast<LDAP_COMPARE_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_COMPARE_REQUEST));
    return c && setNonEmpty(c->entry, rName);
}

// Copies the attribute and value to compare, in the same pair structure the comparison filters
// use. A second call replaces the first pair.
unsigned char
INetCoreLDAPCompareRequestMessage::SetAssertion(const INetCoreLDAPAttributeValuePair& rPair)
{
    auto* c = static_cast<LDAP_COMPARE_REQUEST*>(bodyOf(m_pMessage, LDAP_OP_COMPARE_REQUEST));
    return c && setCopy(c->ava, Access::of(rPair), LDAP_ATTRIBUTE_VALUE_PAIR_free);
}

INetCoreLDAPAbandonRequestMessage::INetCoreLDAPAbandonRequestMessage()
    : INetCoreLDAPMessage(LDAP_OP_ABANDON_REQUEST)
{
}

// Checks the operation directly instead of using bodyOf, which returns null for an absent body and
// would make the first call fail. The first call thus fills an empty field, and later calls
// replace and free the earlier number.
unsigned char INetCoreLDAPAbandonRequestMessage::SetAbandonMessageID(unsigned short nID)
{
    // The body is the number itself, absent until it is set.
    return m_pMessage && m_pMessage->protocolOp == LDAP_OP_ABANDON_REQUEST &&
           setNumber(m_pMessage->body.abandonRequest, nID, false);
}
