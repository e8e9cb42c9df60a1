// The LDAP version 2 data model: results, attribute-value pairs, attributes,
// entries, the nine filter kinds, modifications, and the message with one
// class per request. Each object owns one structure of the codec
// (inet/ldap/ldapcodec.hxx) and nothing else.
//
// Values cross as inet::String, byte for byte (NUL bytes included). A getter
// clears the String and fills it, returning true; it returns false and
// leaves the String as it was when the object holds no structure, or when
// the value is longer than a String holds (STRING_MAXLEN bytes): the
// GetValueBytes forms give such values whole. Counts over 0xFFFF saturate at
// 0xFFFF; the ...Long forms give the exact count.
//
// Setters copy what they are given (deeply; the caller keeps its objects)
// and return true on success. On failure (no structure, an empty String
// where one is refused, memory exhausted) they return false and keep the
// old value. Indexed setters replace the element at index when it exists
// and append otherwise (0xFFFF always appends). Objects returned by
// GetAttribute, GetResult and GetEntry are new copies the caller deletes.
//
// A freshly made request has no message ID, no number fields and no filter:
// set them before sending. GetEncodedLength and GetEncodedData give 0 for a
// message that lacks any of them (IsComplete() is false), since its encoding
// would not conform and a server would drop the connection on it.
//
// Plain values: any thread, one thread at a time per object. Memory
// exhaustion while an object is made leaves it without structure; every
// getter and setter then returns false (GetResultCode 80).
#pragma once

#include <inet/export.hxx>
#include <inet/ldap/ldapcodec.hxx>
#include <inet/platform/string.hxx>

#include <string>

namespace inet::ldap
{
struct Access;
}

// The values are those of the protocol (ENUMERATED values and CHOICE tags).
enum INetCoreLDAPSearchScope
{
    SCOPE_BASE_OBJECT = 0,
    SCOPE_SINGLE_LEVEL = 1,
    SCOPE_WHOLE_SUBTREE = 2
};

enum INetCoreLDAPSearchDerefAlias
{
    DEREF_NEVER = 0,
    DEREF_IN_SEARCHING = 1,
    DEREF_FINDING_BASE_OBJECT = 2,
    DEREF_ALWAYS = 3
};

enum INetCoreLDAPModificationOpcode
{
    MOD_ADD = 0,
    MOD_DELETE = 1,
    MOD_REPLACE = 2
};

enum INetCoreLDAPSubstringPosition
{
    SUBSTRING_INITIAL = 0,
    SUBSTRING_ANY = 1,
    SUBSTRING_FINAL = 2
};

// resultCode, matchedDN and errorMessage of a response.
class INET_API INetCoreLDAPResult
{
public:
    INetCoreLDAPResult();
    explicit INetCoreLDAPResult(const ldap_result_st* pResult); // deep copy
    INetCoreLDAPResult(const INetCoreLDAPResult& rOther);
    INetCoreLDAPResult& operator=(const INetCoreLDAPResult&) = delete;
    virtual ~INetCoreLDAPResult();

    // The result code; 80 (other) without structure or without a code.
    virtual int GetResultCode() const;
    virtual unsigned char GetMatchedDN(inet::String& rDN) const;
    virtual unsigned char GetErrorMessage(inet::String& rMessage) const;

private:
    friend struct inet::ldap::Access;
    ldap_result_st* m_pResult;
};

// An attribute type with one value (filters, compare).
class INET_API INetCoreLDAPAttributeValuePair
{
public:
    INetCoreLDAPAttributeValuePair();
    explicit INetCoreLDAPAttributeValuePair(const ldap_attribute_value_pair_st* pPair);
    INetCoreLDAPAttributeValuePair(const INetCoreLDAPAttributeValuePair& rOther);
    INetCoreLDAPAttributeValuePair& operator=(const INetCoreLDAPAttributeValuePair&) = delete;
    virtual ~INetCoreLDAPAttributeValuePair();

    virtual unsigned char GetType(inet::String& rType) const;
    virtual unsigned char GetValue(inet::String& rValue) const;
    virtual unsigned char SetType(const inet::String& rType);
    virtual unsigned char SetValue(const inet::String& rValue);

    // The value whole, of any length.
    unsigned char GetValueBytes(std::string& rValue) const;

private:
    friend struct inet::ldap::Access;
    ldap_attribute_value_pair_st* m_pPair;
};

// An attribute type with its values, in the order given or received.
class INET_API INetCoreLDAPAttribute
{
public:
    INetCoreLDAPAttribute();
    explicit INetCoreLDAPAttribute(const ldap_attributes_st* pAttribute);
    INetCoreLDAPAttribute(const INetCoreLDAPAttribute& rOther);
    INetCoreLDAPAttribute& operator=(const INetCoreLDAPAttribute&) = delete;
    virtual ~INetCoreLDAPAttribute();

    virtual unsigned char GetType(inet::String& rType) const;
    virtual unsigned short GetValueCount() const; // 0 without structure
    // False when nIndex is not below the count.
    virtual unsigned char GetValue(inet::String& rValue, unsigned short nIndex) const;
    virtual unsigned char SetType(const inet::String& rType);
    virtual unsigned char SetValue(const inet::String& rValue, unsigned short nIndex);

    unsigned long GetValueCountLong() const;
    unsigned char GetValueBytes(std::string& rValue, unsigned long nIndex) const;

private:
    friend struct inet::ldap::Access;
    ldap_attributes_st* m_pAttribute;
};

// A directory entry: its name and attributes.
class INET_API INetCoreLDAPEntry
{
public:
    INetCoreLDAPEntry();
    explicit INetCoreLDAPEntry(const ldap_entry_st* pEntry);
    INetCoreLDAPEntry(const INetCoreLDAPEntry& rOther);
    INetCoreLDAPEntry& operator=(const INetCoreLDAPEntry&) = delete;
    virtual ~INetCoreLDAPEntry();

    virtual unsigned char GetObjectName(inet::String& rName) const;
    virtual unsigned short GetAttributeCount() const;
    // A new copy the caller deletes; null when nIndex is not below the count.
    virtual INetCoreLDAPAttribute* GetAttribute(unsigned short nIndex) const;
    virtual unsigned char SetObjectName(const inet::String& rName);
    virtual unsigned char SetAttribute(const INetCoreLDAPAttribute& rAttribute,
                                       unsigned short nIndex);

    unsigned long GetAttributeCountLong() const;
    INetCoreLDAPAttribute* GetAttributeLong(unsigned long nIndex) const;

private:
    friend struct inet::ldap::Access;
    ldap_entry_st* m_pEntry;
};

// A search filter. This base class is the filter of no kind, which makes a
// search request incomplete; the subclasses below are the kinds.
class INET_API INetCoreLDAPFilter
{
public:
    INetCoreLDAPFilter();
    INetCoreLDAPFilter(const INetCoreLDAPFilter& rOther);
    INetCoreLDAPFilter& operator=(const INetCoreLDAPFilter&) = delete;
    virtual ~INetCoreLDAPFilter();

protected:
    explicit INetCoreLDAPFilter(int nKind);

    friend struct inet::ldap::Access;
    ldap_filter_st* m_pFilter;
};

// (&...): every member must match. No member matches everything.
class INET_API INetCoreLDAPAndFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPAndFilter();
    virtual unsigned char SetFilter(const INetCoreLDAPFilter& rFilter, unsigned short nIndex);
};

// (|...): one member must match.
class INET_API INetCoreLDAPOrFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPOrFilter();
    virtual unsigned char SetFilter(const INetCoreLDAPFilter& rFilter, unsigned short nIndex);
};

// (!...)
class INET_API INetCoreLDAPNotFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPNotFilter();
    virtual unsigned char SetFilter(const INetCoreLDAPFilter& rFilter);
};

// (type=value)
class INET_API INetCoreLDAPEqualityMatchFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPEqualityMatchFilter();
    virtual unsigned char SetAssertion(const INetCoreLDAPAttributeValuePair& rPair);
};

// (type=initial*any*final): substrings in the order given; the type and
// every substring must not be empty.
class INET_API INetCoreLDAPSubstringFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPSubstringFilter();
    virtual unsigned char SetAttributeType(const inet::String& rType);
    virtual unsigned char SetSubstring(const inet::String& rValue,
                                       INetCoreLDAPSubstringPosition ePosition,
                                       unsigned short nIndex);
};

// (type>=value)
class INET_API INetCoreLDAPGreaterOrEqualFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPGreaterOrEqualFilter();
    virtual unsigned char SetAssertion(const INetCoreLDAPAttributeValuePair& rPair);
};

// (type<=value)
class INET_API INetCoreLDAPLessOrEqualFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPLessOrEqualFilter();
    virtual unsigned char SetAssertion(const INetCoreLDAPAttributeValuePair& rPair);
};

// (type=*): the type must not be empty.
class INET_API INetCoreLDAPPresentFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPPresentFilter();
    virtual unsigned char SetAttributeType(const inet::String& rType);
};

// (type~=value)
class INET_API INetCoreLDAPApproxMatchFilter : public INetCoreLDAPFilter
{
public:
    INetCoreLDAPApproxMatchFilter();
    virtual unsigned char SetAssertion(const INetCoreLDAPAttributeValuePair& rPair);
};

// One change of a modify request: an operation on an attribute.
class INET_API INetCoreLDAPModification
{
public:
    INetCoreLDAPModification();
    INetCoreLDAPModification(const INetCoreLDAPModification& rOther);
    INetCoreLDAPModification& operator=(const INetCoreLDAPModification&) = delete;
    virtual ~INetCoreLDAPModification();

    virtual unsigned char SetOperation(INetCoreLDAPModificationOpcode eOperation);
    virtual unsigned char SetAttribute(const INetCoreLDAPAttribute& rAttribute);

private:
    friend struct inet::ldap::Access;
    ldap_modification_st* m_pModification;
};

// An LDAP message: a request built with a subclass, or a response decoded
// by CreateFromEncodedData.
class INET_API INetCoreLDAPMessage
{
public:
    INetCoreLDAPMessage();                         // no operation
    explicit INetCoreLDAPMessage(int nProtocolOp); // a default body of that operation
    INetCoreLDAPMessage(const INetCoreLDAPMessage& rOther);
    INetCoreLDAPMessage& operator=(const INetCoreLDAPMessage&) = delete;
    virtual ~INetCoreLDAPMessage();

    // The low 16 bits of the message ID; 0 without structure or ID.
    virtual unsigned short GetMessageID() const;
    virtual unsigned char SetMessageID(unsigned short nID);

    // True when every field is set that a conforming encoding needs.
    bool IsComplete() const;
    // The length of the whole encoding; 0 for an incomplete message.
    unsigned long GetEncodedLength() const;
    // Writes the encoding at pBuffer and returns its length; returns 0 and
    // writes nothing when nSize is below the length or the message is
    // incomplete.
    unsigned long GetEncodedData(unsigned char* pBuffer, unsigned long nSize) const;
    // Decodes one PDU from at most nLength bytes at *ppCursor: a new message
    // the caller deletes, with *ppCursor moved past the PDU. Null, with
    // *ppCursor unchanged, when the bytes are not one whole valid PDU yet
    // (more may still arrive) or are invalid. The bytes are only read.
    static INetCoreLDAPMessage* CreateFromEncodedData(const unsigned char** ppCursor,
                                                      unsigned long nLength);
    static INetCoreLDAPMessage* CreateFromEncodedData(unsigned char** ppCursor,
                                                      unsigned long nLength);

    // A response carrying a result (protocolOp 1, 5, 7, 9, 11, 13, 15).
    unsigned char IsResult() const;
    // A search entry (protocolOp 4).
    unsigned char IsEntry() const;
    // New copies the caller deletes; null for other messages.
    INetCoreLDAPResult* GetResult() const;
    INetCoreLDAPEntry* GetEntry() const;

protected:
    friend struct inet::ldap::Access;
    ldap_message_st* m_pMessage;
};

// A simple bind; an empty name and password make an anonymous bind.
class INET_API INetCoreLDAPBindRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPBindRequestMessage();
    unsigned char SetLDAPVersion(unsigned short nVersion);
    unsigned char SetObjectName(const inet::String& rName);
    unsigned char SetObjectPassword(const inet::String& rPassword);
};

// The unbind request: no fields beyond the message ID; the server then closes
// the connection without an answer.
class INET_API INetCoreLDAPUnbindRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPUnbindRequestMessage();
};

// A search: base object, scope, alias dereferencing, size and time limits
// and a filter must all be set; an empty attribute list asks for all.
class INET_API INetCoreLDAPSearchRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPSearchRequestMessage();
    INetCoreLDAPSearchRequestMessage(const INetCoreLDAPSearchRequestMessage& rOther);

    virtual unsigned char SetBaseObject(const inet::String& rBase); // not empty
    virtual unsigned char SetScope(INetCoreLDAPSearchScope eScope);
    virtual unsigned char SetDerefAlias(INetCoreLDAPSearchDerefAlias eDeref);
    virtual unsigned char SetSizeLimit(unsigned short nLimit);
    virtual unsigned char SetTimeLimit(unsigned short nLimit);
    virtual unsigned char SetAttributesOnly(unsigned char bOnly);
    virtual unsigned char SetFilter(const INetCoreLDAPFilter& rFilter);
    virtual unsigned char SetAttributeType(const inet::String& rType, unsigned short nIndex);
};

// A modify request: the entry's name and its modifications (add, delete or
// replace an attribute's values), applied in index order.
class INET_API INetCoreLDAPModifyRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPModifyRequestMessage();
    INetCoreLDAPModifyRequestMessage(const INetCoreLDAPModifyRequestMessage& rOther);

    virtual unsigned char SetObjectName(const inet::String& rName); // not empty
    virtual unsigned char SetModification(const INetCoreLDAPModification& rModification,
                                          unsigned short nIndex);
};

// An add request: the new entry, its name and attributes copied from an
// INetCoreLDAPEntry.
class INET_API INetCoreLDAPAddRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPAddRequestMessage();
    unsigned char SetEntry(const INetCoreLDAPEntry& rEntry);
};

// A delete request: the name of the entry to remove.
class INET_API INetCoreLDAPDeleteRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPDeleteRequestMessage();
    unsigned char SetObjectName(const inet::String& rName);
};

// Renames an entry; the old RDN values are always kept (deleteoldrdn false).
class INET_API INetCoreLDAPModifyRDNRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPModifyRDNRequestMessage();
    unsigned char SetObjectName(const inet::String& rName); // not empty
    unsigned char SetNewRDN(const inet::String& rRDN);      // not empty
};

// A compare request: does the named entry hold this attribute value; the
// answer is a result with code compareTrue (6) or compareFalse (5).
class INET_API INetCoreLDAPCompareRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPCompareRequestMessage();
    unsigned char SetObjectName(const inet::String& rName); // not empty
    unsigned char SetAssertion(const INetCoreLDAPAttributeValuePair& rPair);
};

// An abandon request: asks the server to drop the operation with the given
// message ID; it has no answer.
class INET_API INetCoreLDAPAbandonRequestMessage : public INetCoreLDAPMessage
{
public:
    INetCoreLDAPAbandonRequestMessage();
    unsigned char SetAbandonMessageID(unsigned short nID);
};
