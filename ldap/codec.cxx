// BER encoder and decoder of the LDAP version 2 structures.
//
// Encoding runs in two passes: the size of the whole value, computed bottom
// up, then the bytes written backwards from the end of the output, so every
// length is known when its header is written and no size is computed twice.
// Identifiers and lengths go through ASN1_put_object / ASN1_object_size,
// numbers through OpenSSL's INTEGER and ENUMERATED encoders with an explicit
// tag and class.
//
// Decoding reads through a bounded span: each value's identifier is peeked
// with ASN1_get_object on a copy of the cursor, the value must fit in its
// enclosing one, and the cursor moves only once the value decoded. Implicit
// tags are checked against the expected class and number instead of
// rewriting the input.
#include "ldap/structs.hxx"
#include "platform/cursor.hxx"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

using inet::Cursor;
using namespace inet::ldap;

namespace
{

// The three class constants have the form in which ASN1_get_object reports a class and
// ASN1_put_object takes one, so a class read by peek can be compared with them directly.
constexpr int UNIVERSAL = V_ASN1_UNIVERSAL;
constexpr int APPLICATION = V_ASN1_APPLICATION;
constexpr int CONTEXT = V_ASN1_CONTEXT_SPECIFIC;

// Upper bound that takeMessageID applies both to a message's own ID and to the ID that an abandon
// request names.
constexpr int64_t MAX_MESSAGE_ID = 0x7FFFFFFF;

// The C destructors by type, for the templates below.
#define INET_LDAP_BY_TYPE(X)                                                                       \
    void freeStruct(X* p)                                                                          \
    {                                                                                              \
        X##_free(p);                                                                               \
    }
// The overloads give the templates one name to call for any element type. They must be declared
// ahead of readList, readSequence, decode and create: argument-dependent lookup at instantiation
// would not search this unnamed namespace. A new structure type handled by those templates needs
// its own line here.
INET_LDAP_BY_TYPE(LDAP_ATTRIBUTE_VALUE_PAIR)
INET_LDAP_BY_TYPE(LDAP_ATTRIBUTES)
INET_LDAP_BY_TYPE(LDAP_ENTRY)
INET_LDAP_BY_TYPE(LDAP_SUBSTRING)
INET_LDAP_BY_TYPE(LDAP_SUBSTRING_FILTER)
INET_LDAP_BY_TYPE(LDAP_FILTER)
INET_LDAP_BY_TYPE(LDAP_MODIFICATION)
INET_LDAP_BY_TYPE(LDAP_RESULT)
INET_LDAP_BY_TYPE(LDAP_BIND_REQUEST)
INET_LDAP_BY_TYPE(LDAP_SEARCH_REQUEST)
INET_LDAP_BY_TYPE(LDAP_MODIFY_REQUEST)
INET_LDAP_BY_TYPE(LDAP_MODIFYRDN_REQUEST)
INET_LDAP_BY_TYPE(LDAP_COMPARE_REQUEST)
INET_LDAP_BY_TYPE(LDAP_MESSAGE)
#undef INET_LDAP_BY_TYPE
void freeStruct(ASN1_STRING* p)
{
    // Chosen when a template's element type is ASN1_STRING, as in readList when a string could not
    // be pushed onto its list.
    ASN1_STRING_free(p);
}

// ---------------------------------------------------------------- sizes

// Sizes are ints as i2d returns them; -1 stands for "does not fit" and
// sticks through every sum.
int add(int a, int b)
{
    // The test comes before the addition because signed overflow is undefined. With a = INT_MAX -
    // 1 and b = 2, a exceeds INT_MAX - 2, so the result is -1.
    if (a < 0 || b < 0 || a > INT_MAX - b)
        return -1;
    return a + b;
}

// Size of a value with nContent bytes of contents under tag nTag.
int wrap(int nContent, int nTag, bool bConstructed)
{
    // Passes the failure mark outward: once an inner value does not fit, each enclosing size is -1
    // as well and encode returns that to the caller.
    if (nContent < 0)
        return -1;
    // Adds identifier and length octets, and reports -1 itself when the sum leaves the int range.
    // Five bytes under a low tag number give 7 (one identifier, one length byte); 200 bytes give
    // 203, because lengths above 127 take a second length byte.
    return ASN1_object_size(bConstructed ? 1 : 0, nContent, nTag);
}

// The class is not a parameter because it changes bits of the identifier but not its size. A null
// string takes no bytes at all, while an empty one still takes its 2-byte header, so null means an
// omitted element.
int sizeOctets(const ASN1_STRING* p, int nTag)
{
    return p ? wrap(p->length, nTag, false) : 0;
}

// OpenSSL marks a negative number by setting V_ASN1_NEG in the type. The flag is masked off first,
// so a negative ENUMERATED is still encoded as ENUMERATED and not taken for an INTEGER.
const ASN1_ITEM* numberItem(const ASN1_STRING* p)
{
    return (p->type & ~V_ASN1_NEG) == V_ASN1_ENUMERATED ? ASN1_ITEM_rptr(ASN1_ENUMERATED)
                                                        : ASN1_ITEM_rptr(ASN1_INTEGER);
}

// A number under its universal tag (nTag -1) or an implicit one.
int sizeNumber(const ASN1_STRING* p, int nTag = -1, int nClass = UNIVERSAL)
{
    // An unset number is left out of the encoding; writeNumber skips it in the same way.
    if (!p)
        return 0;
    const ASN1_VALUE* v = reinterpret_cast<const ASN1_VALUE*>(p);
    // With a null output the encoder just reports the length, header included. Asking it is
    // necessary because the contents depend on the value: 127 takes one contents byte, 128 takes
    // two (00 80), since a leading 80 would read as negative.
    int n = ASN1_item_ex_i2d(&v, nullptr, numberItem(p), nTag, nClass);
    return n > 0 ? n : -1;
}

// Sums the complete encodings of the elements, without the header of the list itself, which the
// caller adds with wrap. An empty list gives 0. Once a sum is -1, add keeps it there through the
// remaining elements.
int sizeList(const OPENSSL_STACK* p, int (*pSize)(const void*))
{
    int n = 0;
    for (std::size_t i = 0, k = count(p); i < k; ++i)
        n = add(n, pSize(OPENSSL_sk_value(p, int(i))));
    return n;
}

// The element functions taking a const void pointer adapt a typed size function to the callback
// signature that sizeList expects.
int sizeStringElement(const void* p)
{
    return sizeOctets(static_cast<const ASN1_STRING*>(p), V_ASN1_OCTET_STRING);
}

// The content functions return the size inside a structure's outer header. The header is added
// separately because the same structure may stand under the universal SEQUENCE tag or under an
// implicit one, as this pair does within a filter.
int contentAva(const LDAP_ATTRIBUTE_VALUE_PAIR* p)
{
    return add(sizeOctets(p->attributeType, V_ASN1_OCTET_STRING),
               sizeOctets(p->attributeValue, V_ASN1_OCTET_STRING));
}

// The SET header is counted even when there are no values, matching writeList, which closes an
// empty list with a header of its own.
int contentAttributes(const LDAP_ATTRIBUTES* p)
{
    return add(sizeOctets(p->type, V_ASN1_OCTET_STRING),
               wrap(sizeList(p->vals, sizeStringElement), V_ASN1_SET, true));
}

int sizeAttributesElement(const void* p)
{
    return wrap(contentAttributes(static_cast<const LDAP_ATTRIBUTES*>(p)), V_ASN1_SEQUENCE, true);
}

int contentEntry(const LDAP_ENTRY* p)
{
    return add(sizeOctets(p->objectName, V_ASN1_OCTET_STRING),
               wrap(sizeList(p->attributes, sizeAttributesElement), V_ASN1_SEQUENCE, true));
}

// The kind doubles as the context tag number of the string. Outside the range INITIAL to FINAL the
// substring has size 0, and writeSubstring must skip exactly the same kinds or the output would
// not fill its buffer.
int sizeSubstring(const LDAP_SUBSTRING* p)
{
    if (p->kind < LDAP_SUBSTRING_INITIAL || p->kind > LDAP_SUBSTRING_FINAL)
        return 0;
    return sizeOctets(p->value, p->kind);
}

int sizeSubstringElement(const void* p)
{
    return sizeSubstring(static_cast<const LDAP_SUBSTRING*>(p));
}

int contentSubstringFilter(const LDAP_SUBSTRING_FILTER* p)
{
    return add(sizeOctets(p->type, V_ASN1_OCTET_STRING),
               wrap(sizeList(p->substrings, sizeSubstringElement), V_ASN1_SEQUENCE, true));
}

// Declared ahead because sizeFilter and sizeFilterElement call each other for nested filters.
int sizeFilter(const LDAP_FILTER* p);

int sizeFilterElement(const void* p)
{
    return sizeFilter(static_cast<const LDAP_FILTER*>(p));
}

// Size of a filter with its own header, found by recursion from the innermost filter outwards. The
// kind is used as the tag number and also says which member of the body union is valid, so both
// must be set together. A null filter or one without a body counts as 0 bytes.
int sizeFilter(const LDAP_FILTER* p)
{
    if (!p || !p->body.ptr)
        return 0;
    switch (p->kind)
    {
    // AND and OR hold a list whose elements sit directly under the context tag. The tagging is
    // implicit, so no extra SET header is counted.
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        return wrap(sizeList(p->body.filters, sizeFilterElement), p->kind, true);
    // NOT holds a whole filter with its own tag, so the inner header is counted by the recursion
    // and the outer one here.
    case LDAP_FILTER_NOT:
        return wrap(sizeFilter(p->body.filter), p->kind, true);
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        return wrap(contentAva(p->body.ava), p->kind, true);
    case LDAP_FILTER_SUBSTRINGS:
        return wrap(contentSubstringFilter(p->body.substrings), p->kind, true);
    case LDAP_FILTER_PRESENT:
        return sizeOctets(p->body.attributeType, p->kind);
    // Unknown kinds take no room; writeFilter has the same default and writes nothing for them.
    default:
        return 0;
    }
}

// Both parts may be null and are then left out. The null test on modification is needed because
// contentAttributes dereferences its argument.
int contentModification(const LDAP_MODIFICATION* p)
{
    return add(sizeNumber(p->operation),
               p->modification ? wrap(contentAttributes(p->modification), V_ASN1_SEQUENCE, true)
                               : 0);
}

int sizeModificationElement(const void* p)
{
    return wrap(contentModification(static_cast<const LDAP_MODIFICATION*>(p)), V_ASN1_SEQUENCE,
                true);
}

int contentResult(const LDAP_RESULT* p)
{
    return add(add(sizeNumber(p->resultCode), sizeOctets(p->matchedDN, V_ASN1_OCTET_STRING)),
               sizeOctets(p->errorMessage, V_ASN1_OCTET_STRING));
}

// The authentication choice is the context tag of the credentials. A choice outside the range
// leaves the credentials out, and writeBind tests the same range.
int contentBind(const LDAP_BIND_REQUEST* p)
{
    int n = add(sizeNumber(p->version), sizeOctets(p->name, V_ASN1_OCTET_STRING));
    if (p->authentication >= LDAP_AUTH_SIMPLE && p->authentication <= LDAP_AUTH_KRBV42DSA)
        n = add(n, sizeOctets(p->credentials, p->authentication));
    return n;
}

// One identifier, one length and one contents byte. The size is the same for true and false, as
// writeBoolean writes false out instead of leaving it out.
const int BOOLEAN_SIZE = 3;

// Each term here has its counterpart in writeSearch. A field added to one of the two must be added
// to the other, since encode allocates exactly the sum computed here.
int contentSearch(const LDAP_SEARCH_REQUEST* p)
{
    int n = sizeOctets(p->baseObject, V_ASN1_OCTET_STRING);
    n = add(n, sizeNumber(p->scope));
    n = add(n, sizeNumber(p->derefAliases));
    n = add(n, sizeNumber(p->sizeLimit));
    n = add(n, sizeNumber(p->timeLimit));
    n = add(n, BOOLEAN_SIZE);
    n = add(n, sizeFilter(p->filter));
    return add(n, wrap(sizeList(p->attributes, sizeStringElement), V_ASN1_SEQUENCE, true));
}

int contentModify(const LDAP_MODIFY_REQUEST* p)
{
    return add(sizeOctets(p->object, V_ASN1_OCTET_STRING),
               wrap(sizeList(p->modifications, sizeModificationElement), V_ASN1_SEQUENCE, true));
}

int contentModifyRDN(const LDAP_MODIFYRDN_REQUEST* p)
{
    return add(
        add(sizeOctets(p->entry, V_ASN1_OCTET_STRING), sizeOctets(p->newrdn, V_ASN1_OCTET_STRING)),
        BOOLEAN_SIZE);
}

// A missing pair is left out and the guard protects contentAva, which does not accept null.
int contentCompare(const LDAP_COMPARE_REQUEST* p)
{
    return add(sizeOctets(p->entry, V_ASN1_OCTET_STRING),
               p->ava ? wrap(contentAva(p->ava), V_ASN1_SEQUENCE, true) : 0);
}

// The protocolOp's encoding (identifier included); 0 without a body.
int sizeOp(const LDAP_MESSAGE* p)
{
    // Tests the union through its plain pointer member, whichever operation is set. An unbind
    // request also needs a non-null body to be encoded, although it has no contents.
    if (!p->body.ptr)
        return 0;
    int nOp = p->protocolOp;
    // The operations that carry a plain result share one structure and are sorted out before the
    // switch; writeOp, readOp, LDAP_MESSAGE_type_new and LDAP_MESSAGE_free follow the same split.
    if (isResultOp(nOp))
        return wrap(contentResult(p->body.result), nOp, true);
    switch (nOp)
    {
    case LDAP_OP_BIND_REQUEST:
        return wrap(contentBind(p->body.bindRequest), nOp, true);
    // An empty primitive value: just the 2-byte header.
    case LDAP_OP_UNBIND_REQUEST:
        return wrap(0, nOp, false);
    case LDAP_OP_SEARCH_REQUEST:
        return wrap(contentSearch(p->body.searchRequest), nOp, true);
    case LDAP_OP_SEARCH_ENTRY:
    case LDAP_OP_ADD_REQUEST:
        return wrap(contentEntry(p->body.entry), nOp, true);
    case LDAP_OP_MODIFY_REQUEST:
        return wrap(contentModify(p->body.modifyRequest), nOp, true);
    // The string itself carries the operation's tag, with no sequence around it.
    case LDAP_OP_DELETE_REQUEST:
        return sizeOctets(p->body.deleteRequest, nOp);
    case LDAP_OP_MODIFYRDN_REQUEST:
        return wrap(contentModifyRDN(p->body.modifyRDNRequest), nOp, true);
    case LDAP_OP_COMPARE_REQUEST:
        return wrap(contentCompare(p->body.compareRequest), nOp, true);
    // A bare number under the operation's tag. The class is passed along here because the call
    // goes through the OpenSSL encoder, which takes tag and class together.
    case LDAP_OP_ABANDON_REQUEST:
        return sizeNumber(p->body.abandonRequest, nOp, APPLICATION);
    default:
        return 0;
    }
}

// For an unbind request with message ID 1 the ID takes 3 bytes and the operation 2, so the
// contents are 5 bytes and the complete message, with the header added by sequence, is 7.
int contentMessage(const LDAP_MESSAGE* p)
{
    return add(sizeNumber(p->messageID), sizeOp(p));
}

// ---------------------------------------------------------------- writing

// Writers put their value so that it ends at rPos and leave rPos at its
// first byte. They run only after the size pass succeeded on the same value.

void putHeader(unsigned char*& rPos, int nContent, int nTag, int nClass, bool bConstructed)
{
    // The header size is the total minus the contents: for 200 bytes under a low tag number, 203 -
    // 200 = 3. Here nContent is already known to fit, because the size pass computed the same
    // total.
    int nHeader = ASN1_object_size(bConstructed ? 1 : 0, nContent, nTag) - nContent;
    rPos -= nHeader;
    // ASN1_put_object advances the pointer it is given, so it works on a copy and rPos stays at
    // the first header byte, where the preceding value has to end.
    unsigned char* q = rPos;
    ASN1_put_object(&q, bConstructed ? 1 : 0, nContent, nTag, nClass);
}

// Closes a constructed value whose contents start at rPos and end at pEnd.
void closeConstructed(unsigned char*& rPos, const unsigned char* pEnd, int nTag, int nClass)
{
    // The contents length comes from the distance just written, not from the size functions. This
    // is why a writer must note its end position before it writes the first field.
    putHeader(rPos, int(pEnd - rPos), nTag, nClass, true);
}

// Contents go in first and the header second, as the position moves towards lower addresses. Null
// writes nothing, in step with sizeOctets.
void writeOctets(unsigned char*& rPos, const ASN1_STRING* p, int nTag, int nClass)
{
    if (!p)
        return;
    rPos -= p->length;
    // An empty string may have a null data pointer, which must not be passed to memcpy even with
    // length 0.
    if (p->length)
        std::memcpy(rPos, p->data, std::size_t(p->length));
    putHeader(rPos, p->length, nTag, nClass, false);
}

void writeString(unsigned char*& rPos, const ASN1_STRING* p)
{
    writeOctets(rPos, p, V_ASN1_OCTET_STRING, UNIVERSAL);
}

// Tag and class must be those used in the size pass, as the defaults are: -1 keeps the universal
// tag that belongs to the number's type.
void writeNumber(unsigned char*& rPos, const ASN1_STRING* p, int nTag = -1, int nClass = UNIVERSAL)
{
    if (!p)
        return;
    const ASN1_VALUE* v = reinterpret_cast<const ASN1_VALUE*>(p);
    // The OpenSSL encoder writes forwards, header included, so the position has to move back by
    // the full size before the call. It advances q and leaves rPos on the first byte.
    rPos -= sizeNumber(p, nTag, nClass);
    unsigned char* q = rPos;
    ASN1_item_ex_i2d(&v, &q, numberItem(p), nTag, nClass);
}

// The stored value as the one contents byte; a value whose low byte is 0
// still means true.
void writeBoolean(unsigned char*& rPos, int b)
{
    unsigned char c = static_cast<unsigned char>(b);
    // For b = 0x100 the cast leaves 0, which would be read back as false, so 1 is written. A value
    // such as 0xFF keeps its byte.
    if (b && !c)
        c = 0x01;
    rPos -= BOOLEAN_SIZE;
    rPos[0] = V_ASN1_BOOLEAN;
    rPos[1] = 0x01;
    rPos[2] = c;
}

// Elements are written last to first, so they come out in list order.
template <class T, class Write>
void writeList(unsigned char*& rPos, const OPENSSL_STACK* p, int nTag, int nClass, Write w)
{
    // Fixed before any element is written, so that closeConstructed can measure them together.
    const unsigned char* pEnd = rPos;
    // The index is unsigned, so it is tested before it is decremented; an empty list skips the
    // loop and yields a header with length 0.
    for (std::size_t i = count(p); i-- > 0;)
        w(rPos, at<const T>(p, i));
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Pattern of the structure writers below: note the end, write the fields from last to first, then
// close with the header. Here the value goes in before the type so that the type comes first in
// the output.
void writeAva(unsigned char*& rPos, const LDAP_ATTRIBUTE_VALUE_PAIR* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeString(rPos, p->attributeValue);
    writeString(rPos, p->attributeType);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// The values keep their list order inside the SET; no DER sorting of the elements takes place.
// Decoding and encoding again therefore preserves the order.
void writeAttributes(unsigned char*& rPos, const LDAP_ATTRIBUTES* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeList<ASN1_STRING>(rPos, p->vals, V_ASN1_SET, UNIVERSAL, writeString);
    writeString(rPos, p->type);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Adapter for writeList, which hands its callback the position and the element but no tag or
// class.
void writeAttributesElement(unsigned char*& rPos, const LDAP_ATTRIBUTES* p)
{
    writeAttributes(rPos, p, V_ASN1_SEQUENCE, UNIVERSAL);
}

void writeEntry(unsigned char*& rPos, const LDAP_ENTRY* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeList<LDAP_ATTRIBUTES>(rPos, p->attributes, V_ASN1_SEQUENCE, UNIVERSAL,
                               writeAttributesElement);
    writeString(rPos, p->objectName);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Uses the kind as context tag; kinds outside the range write nothing, just as sizeSubstring
// counts nothing for them.
void writeSubstring(unsigned char*& rPos, const LDAP_SUBSTRING* p)
{
    if (p->kind >= LDAP_SUBSTRING_INITIAL && p->kind <= LDAP_SUBSTRING_FINAL)
        writeOctets(rPos, p->value, p->kind, CONTEXT);
}

void writeSubstringFilter(unsigned char*& rPos, const LDAP_SUBSTRING_FILTER* p, int nTag,
                          int nClass)
{
    const unsigned char* pEnd = rPos;
    writeList<LDAP_SUBSTRING>(rPos, p->substrings, V_ASN1_SEQUENCE, UNIVERSAL, writeSubstring);
    writeString(rPos, p->type);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Mirrors sizeFilter case by case, including the early return and the empty default. A kind
// handled in just one of the two would make the bytes written differ from the size allocated by
// encode.
void writeFilter(unsigned char*& rPos, const LDAP_FILTER* p)
{
    if (!p || !p->body.ptr)
        return;
    const unsigned char* pEnd = rPos;
    switch (p->kind)
    {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        // The function passes itself as the element writer, so nested filters are written depth
        // first, last element first. writeList closes the list under the filter's own tag.
        writeList<LDAP_FILTER>(rPos, p->body.filters, p->kind, CONTEXT, writeFilter);
        break;
    // The inner filter writes its own header, and a second header for the NOT goes around it. An
    // inner filter without a body leaves the NOT with empty contents.
    case LDAP_FILTER_NOT:
        writeFilter(rPos, p->body.filter);
        closeConstructed(rPos, pEnd, p->kind, CONTEXT);
        break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        writeAva(rPos, p->body.ava, p->kind, CONTEXT);
        break;
    case LDAP_FILTER_SUBSTRINGS:
        writeSubstringFilter(rPos, p->body.substrings, p->kind, CONTEXT);
        break;
    case LDAP_FILTER_PRESENT:
        writeOctets(rPos, p->body.attributeType, p->kind, CONTEXT);
        break;
    default:
        break;
    }
}

// The attributes are written first because they follow the operation in the encoding. The null
// test matches the one in contentModification.
void writeModification(unsigned char*& rPos, const LDAP_MODIFICATION* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    if (p->modification)
        writeAttributes(rPos, p->modification, V_ASN1_SEQUENCE, UNIVERSAL);
    writeNumber(rPos, p->operation);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

void writeModificationElement(unsigned char*& rPos, const LDAP_MODIFICATION* p)
{
    writeModification(rPos, p, V_ASN1_SEQUENCE, UNIVERSAL);
}

void writeResult(unsigned char*& rPos, const LDAP_RESULT* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeString(rPos, p->errorMessage);
    writeString(rPos, p->matchedDN);
    writeNumber(rPos, p->resultCode);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// In the output the order is version, name, credentials. The range test must stay identical to
// that in contentBind.
void writeBind(unsigned char*& rPos, const LDAP_BIND_REQUEST* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    if (p->authentication >= LDAP_AUTH_SIMPLE && p->authentication <= LDAP_AUTH_KRBV42DSA)
        writeOctets(rPos, p->credentials, p->authentication, CONTEXT);
    writeString(rPos, p->name);
    writeNumber(rPos, p->version);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// The calls run in the reverse of the order in which readSearch takes the fields. Swapping scope
// and derefAliases, for example, would change the meaning without any size or tag check noticing
// when both are of the same number type.
void writeSearch(unsigned char*& rPos, const LDAP_SEARCH_REQUEST* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeList<ASN1_STRING>(rPos, p->attributes, V_ASN1_SEQUENCE, UNIVERSAL, writeString);
    writeFilter(rPos, p->filter);
    writeBoolean(rPos, p->attrsOnly);
    writeNumber(rPos, p->timeLimit);
    writeNumber(rPos, p->sizeLimit);
    writeNumber(rPos, p->derefAliases);
    writeNumber(rPos, p->scope);
    writeString(rPos, p->baseObject);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

void writeModify(unsigned char*& rPos, const LDAP_MODIFY_REQUEST* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeList<LDAP_MODIFICATION>(rPos, p->modifications, V_ASN1_SEQUENCE, UNIVERSAL,
                                 writeModificationElement);
    writeString(rPos, p->object);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

void writeModifyRDN(unsigned char*& rPos, const LDAP_MODIFYRDN_REQUEST* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    writeBoolean(rPos, p->deleteoldrdn);
    writeString(rPos, p->newrdn);
    writeString(rPos, p->entry);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Without a pair the entry name is the sole content.
void writeCompare(unsigned char*& rPos, const LDAP_COMPARE_REQUEST* p, int nTag, int nClass)
{
    const unsigned char* pEnd = rPos;
    if (p->ava)
        writeAva(rPos, p->ava, V_ASN1_SEQUENCE, UNIVERSAL);
    writeString(rPos, p->entry);
    closeConstructed(rPos, pEnd, nTag, nClass);
}

// Has the same cases as sizeOp, each under the APPLICATION class. Operations not listed write
// nothing, and a message without a body consists of its ID alone.
void writeOp(unsigned char*& rPos, const LDAP_MESSAGE* p)
{
    if (!p->body.ptr)
        return;
    int nOp = p->protocolOp;
    if (isResultOp(nOp))
        return writeResult(rPos, p->body.result, nOp, APPLICATION);
    switch (nOp)
    {
    case LDAP_OP_BIND_REQUEST:
        return writeBind(rPos, p->body.bindRequest, nOp, APPLICATION);
    // No contents to write, so the header alone is put, and it is primitive instead of
    // constructed.
    case LDAP_OP_UNBIND_REQUEST:
        return putHeader(rPos, 0, nOp, APPLICATION, false);
    case LDAP_OP_SEARCH_REQUEST:
        return writeSearch(rPos, p->body.searchRequest, nOp, APPLICATION);
    case LDAP_OP_SEARCH_ENTRY:
    case LDAP_OP_ADD_REQUEST:
        return writeEntry(rPos, p->body.entry, nOp, APPLICATION);
    case LDAP_OP_MODIFY_REQUEST:
        return writeModify(rPos, p->body.modifyRequest, nOp, APPLICATION);
    case LDAP_OP_DELETE_REQUEST:
        return writeOctets(rPos, p->body.deleteRequest, nOp, APPLICATION);
    case LDAP_OP_MODIFYRDN_REQUEST:
        return writeModifyRDN(rPos, p->body.modifyRDNRequest, nOp, APPLICATION);
    case LDAP_OP_COMPARE_REQUEST:
        return writeCompare(rPos, p->body.compareRequest, nOp, APPLICATION);
    case LDAP_OP_ABANDON_REQUEST:
        return writeNumber(rPos, p->body.abandonRequest, nOp, APPLICATION);
    default:
        return;
    }
}

void writeMessage(unsigned char*& rPos, const LDAP_MESSAGE* p)
{
    // For the 7-byte unbind message the position starts at 7, drops to 5 after the operation, to 2
    // after the ID and to 0 after the sequence header.
    const unsigned char* pEnd = rPos;
    writeOp(rPos, p);
    writeNumber(rPos, p->messageID);
    closeConstructed(rPos, pEnd, V_ASN1_SEQUENCE, UNIVERSAL);
}

// The i2d contract over a size and a writer.
template <class T, class Write> int encode(const T* x, unsigned char** out, int nSize, Write w)
{
    if (!x)
        return 0;
    // A null out asks for the size alone. A size of 0 (nothing to encode) or -1 (does not fit) is
    // returned as it is, with out left untouched.
    if (nSize <= 0 || !out)
        return nSize;
    unsigned char* pBuf = *out;
    // Two modes: if *out is null, a buffer is allocated, *out is set to its start and the caller
    // must release it with OPENSSL_free. Otherwise the caller's buffer must hold nSize bytes, and
    // *out is moved past them so that several values can be written in a row.
    bool bOwn = !pBuf;
    if (bOwn && !(pBuf = static_cast<unsigned char*>(OPENSSL_malloc(std::size_t(nSize)))))
        return -1;
    // Starts one past the last byte. The size functions and the writers must agree exactly: the
    // writer ends at pBuf only if it produces nSize bytes, and there is no bounds check on the
    // way.
    unsigned char* pPos = pBuf + nSize;
    w(pPos, x);
    *out = bOwn ? pBuf : pBuf + nSize;
    return nSize;
}

// ---------------------------------------------------------------- reading

// Where the cursor stands and how much is left to read.
const unsigned char* here(const Cursor& r)
{
    return r.data() + r.position();
}

long left(const Cursor& r)
{
    // ASN1_get_object takes its limit as a long, so the remaining count is converted here once for
    // the reading functions.
    return long(r.remaining());
}

// One identifier and length as ASN1_get_object read them.
struct Tlv
{
    // Tag number without class bits; the class is kept apart so that, for instance, context tag 4
    // is not confused with a universal OCTET STRING.
    int nTag;
    int nClass;
    bool bConstructed;
    // Points into the input being decoded and owns nothing, so it is valid no longer than that
    // input.
    const unsigned char* pContent;
    long nLen;
    // A cursor over the contents. Made where it is used rather than kept
    // here: copying a cursor just written costs more than building one.
    Cursor content() const { return Cursor(pContent, std::size_t(nLen)); }
    long nTotal; // header and contents
};

// Reads the identifier and length at the cursor without moving it. Fails on
// errors, indefinite lengths and contents that run past the span.
bool peek(const Cursor& r, Tlv& t)
{
    // An empty span is refused here, which is also how readers notice a missing element at the end
    // of a structure.
    if (left(r) <= 0)
        return false;
    const unsigned char* q = here(r);
    long nLen = 0;
    int nTag = 0, nClass = 0;
    int nRet = ASN1_get_object(&q, &nLen, &nTag, &nClass, left(r));
    long nHeader = long(q - here(r));
    // The second read is limited to short remainders. Where long has 8 bytes, that is fewer than
    // 16, so at most 15 bytes are copied into a 17-byte array and the pad byte is there in any
    // case, zeroed by the initializer.
    if ((nRet & 0x80) && left(r) < long(sizeof(long) + 8))
    {
        // ASN1_get_object wants one byte more than a long-form length
        // takes, so it refuses an empty value in that form at the very end
        // of the input: read the header again from a copy with a pad byte.
        unsigned char aCopy[sizeof(long) + 9] = {};
        std::memcpy(aCopy, here(r), std::size_t(left(r)));
        // The pointer runs through the copy from here on and serves just to measure the header;
        // the contents pointer below is taken from the real input.
        q = aCopy;
        nRet = ASN1_get_object(&q, &nLen, &nTag, &nClass, left(r) + 1);
        nHeader = long(q - aCopy);
    }
    // Bit 0x80 reports an error, bit 0x01 an indefinite length, which would need a search for the
    // end marker instead of a known nLen.
    if ((nRet & 0x80) || (nRet & 0x01))
        return false;
    // Checked against the real span, because the read with the pad byte can accept a length that
    // is one too large. With 5 bytes left and a 2-byte header, a length of 3 passes and 4 fails.
    // The header is subtracted on the right so that a huge nLen cannot overflow a sum.
    if (nLen < 0 || nLen > left(r) - nHeader)
        return false;
    t.nTag = nTag;
    t.nClass = nClass;
    t.bConstructed = (nRet & V_ASN1_CONSTRUCTED) != 0;
    t.pContent = here(r) + nHeader;
    t.nLen = nLen;
    t.nTotal = nHeader + nLen;
    return true;
}

// The constructed bit is compared as well, so a string in constructed form is not accepted where a
// primitive one is expected, nor a primitive value as a sequence.
bool is(const Tlv& t, int nTag, int nClass, bool bConstructed)
{
    return t.nTag == nTag && t.nClass == nClass && t.bConstructed == bConstructed;
}

// The Tlv must come from a peek at the current position; peek has already made sure that nTotal
// does not exceed what is left.
void skip(Cursor& r, const Tlv& t)
{
    r.skip(std::size_t(t.nTotal));
}

// Takes one value with the given identifier; rContent gets its contents.
bool take(Cursor& r, int nTag, int nClass, bool bConstructed, Cursor& rContent)
{
    Tlv t;
    // On a mismatch neither the cursor nor rContent has been touched, so a caller may go on to try
    // something else.
    if (!peek(r, t) || !is(t, nTag, nClass, bConstructed))
        return false;
    // The contents cursor is bounded by this value's own length, so nested readers cannot run into
    // the following sibling.
    rContent = t.content();
    skip(r, t);
    return true;
}

bool takeSequence(Cursor& r, Cursor& rContent)
{
    return take(r, V_ASN1_SEQUENCE, UNIVERSAL, true, rContent);
}

// A primitive string under the given identifier.
ASN1_STRING* takeOctets(Cursor& r, int nTag, int nClass)
{
    Cursor c(nullptr, 0);
    Cursor aSaved = r;
    // ASN1_STRING keeps its length in an int, hence the upper limit on the contents.
    if (!take(r, nTag, nClass, false, c) || left(c) > INT_MAX)
        return nullptr;
    ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
    // The bytes are copied, so the string does not depend on the input buffer afterwards. If
    // allocation fails, the cursor is set back, since take has already moved it.
    if (!s || !ASN1_STRING_set(s, here(c), int(left(c))))
    {
        ASN1_STRING_free(s);
        r = aSaved;
        return nullptr;
    }
    return s;
}

ASN1_STRING* takeString(Cursor& r)
{
    return takeOctets(r, V_ASN1_OCTET_STRING, UNIVERSAL);
}

// A number: universal INTEGER or ENUMERATED (keeping which it was), or an
// INTEGER under an implicit tag when nTag is given.
ASN1_STRING* takeNumber(Cursor& r, int nTag = -1, int nClass = UNIVERSAL)
{
    Tlv t;
    if (!peek(r, t) || t.bConstructed)
        return nullptr;
    const ASN1_ITEM* pItem = ASN1_ITEM_rptr(ASN1_INTEGER);
    if (nTag < 0)
    {
        // Either number type is accepted without an implicit tag. The type found is kept in the
        // result, and numberItem uses it later to encode the number with the same tag.
        if (t.nClass != UNIVERSAL || (t.nTag != V_ASN1_INTEGER && t.nTag != V_ASN1_ENUMERATED))
            return nullptr;
        if (t.nTag == V_ASN1_ENUMERATED)
            pItem = ASN1_ITEM_rptr(ASN1_ENUMERATED);
    }
    else if (t.nTag != nTag || t.nClass != nClass)
        return nullptr;
    ASN1_VALUE* v = nullptr;
    const unsigned char* q = here(r);
    // The decoder gets nTotal as its limit, so it sees this one value and not the bytes behind it.
    // It checks the header again and also validates the contents.
    if (ASN1_item_ex_d2i(&v, &q, t.nTotal, pItem, nTag, nClass, 0, nullptr) <= 0 || !v)
    {
        ASN1_item_ex_free(&v, pItem);
        return nullptr;
    }
    // The cursor has not moved before this point, so the failures above need no restoring.
    skip(r, t);
    return reinterpret_cast<ASN1_STRING*>(v);
}

// Reads the value according to the type, as the OpenSSL getters insist on their own type. Returns
// false if the number does not fit in 64 bits.
bool numberValue(const ASN1_STRING* p, int64_t& r)
{
    return (p->type & ~V_ASN1_NEG) == V_ASN1_ENUMERATED ? ASN1_ENUMERATED_get_int64(&r, p) == 1
                                                        : ASN1_INTEGER_get_int64(&r, p) == 1;
}

// A message ID: a number in 0..2^31-1.
ASN1_STRING* takeMessageID(Cursor& r, int nTag = -1, int nClass = UNIVERSAL)
{
    Cursor aSaved = r;
    ASN1_STRING* s = takeNumber(r, nTag, nClass);
    int64_t n = -1;
    // A number too large for int64_t fails in numberValue; the others are compared with the range.
    // 0 and 2147483647 are accepted, -1 and 2147483648 are refused. A refused number is freed and
    // the cursor returns to its start, because takeNumber had succeeded.
    if (s && (!numberValue(s, n) || n < 0 || n > MAX_MESSAGE_ID))
    {
        ASN1_STRING_free(s);
        r = aSaved;
        return nullptr;
    }
    return s;
}

bool takeBoolean(Cursor& r, int& rValue)
{
    Cursor aSaved = r, c(nullptr, 0);
    // A boolean has exactly one contents byte. With another length take may already have moved the
    // cursor, so it is restored.
    if (!take(r, V_ASN1_BOOLEAN, UNIVERSAL, false, c) || left(c) != 1)
    {
        r = aSaved;
        return false;
    }
    // The byte is stored as found, not reduced to 0 or 1. An input of FF becomes 255, and
    // writeBoolean turns it back into FF.
    rValue = here(c)[0];
    return true;
}

// Reads a list: each element by pRead until the contents are used up.
template <class T, class Read> bool readList(Cursor c, OPENSSL_STACK*& rList, Read read)
{
    // The list is created even when there are no elements, so an empty list on the wire becomes an
    // empty stack and not a null pointer.
    if (!rList && !(rList = OPENSSL_sk_new_null()))
        return false;
    while (!c.atEnd())
    {
        T* e = read(c);
        // The elements read so far stay in rList. They belong to the structure being filled, and
        // its free function releases them when the caller gives up.
        if (!e)
            return false;
        // An element that could not be pushed belongs to nobody yet and must be freed here.
        if (!OPENSSL_sk_push(rList, e))
        {
            freeStruct(e);
            return false;
        }
    }
    return true;
}

// Every reader below returns a new structure and moves r past it, or
// returns null with r unchanged.

// Runs fill on a zeroed structure (every field null, so nothing is
// allocated only to be replaced) and keeps it when fill succeeded and used
// up the contents.
template <class T, class Fill> T* readSequence(Cursor& r, int nTag, int nClass, Fill fill)
{
    Cursor aSaved = r, c(nullptr, 0);
    // On failure take has left the cursor alone, so there is nothing to restore at this point.
    if (!take(r, nTag, nClass, true, c))
        return nullptr;
    T* x = static_cast<T*>(OPENSSL_zalloc(sizeof(T)));
    // Contents left over after the last expected field count as an error, like a missing field.
    // The free functions accept null and half-filled structures, so one path serves a failed
    // allocation, a failed fill and trailing bytes; fields not reached are still null from the
    // zeroed allocation.
    if (!x || !fill(c, x) || !c.atEnd())
    {
        freeStruct(x);
        r = aSaved;
        return nullptr;
    }
    return x;
}

// The fill functions use the left-to-right order of && as the order on the wire. Each result is
// stored before it is tested, so whatever was read is owned by x and released with it if a later
// field fails.
bool fillAva(Cursor& c, LDAP_ATTRIBUTE_VALUE_PAIR* x)
{
    return (x->attributeType = takeString(c)) && (x->attributeValue = takeString(c));
}

// The default identifier is that of a stand-alone pair; readFilter passes the filter's context tag
// instead.
LDAP_ATTRIBUTE_VALUE_PAIR* readAva(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_ATTRIBUTE_VALUE_PAIR>(r, nTag, nClass, fillAva);
}

bool fillAttributes(Cursor& c, LDAP_ATTRIBUTES* x)
{
    // A placeholder that take overwrites; readList then runs on the SET contents, while c has
    // already moved past the whole SET.
    Cursor aVals(nullptr, 0);
    return (x->type = takeString(c)) && take(c, V_ASN1_SET, UNIVERSAL, true, aVals) &&
           readList<ASN1_STRING>(aVals, x->vals, takeString);
}

LDAP_ATTRIBUTES* readAttributes(Cursor& r)
{
    return readSequence<LDAP_ATTRIBUTES>(r, V_ASN1_SEQUENCE, UNIVERSAL, fillAttributes);
}

LDAP_ENTRY* readEntry(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_ENTRY>(
        r, nTag, nClass,
        [](Cursor& c, LDAP_ENTRY* x)
        {
            Cursor aList(nullptr, 0);
            return (x->objectName = takeString(c)) && takeSequence(c, aList) &&
                   readList<LDAP_ATTRIBUTES>(aList, x->attributes, readAttributes);
        });
}

LDAP_SUBSTRING* readSubstring(Cursor& r)
{
    Tlv t;
    // The tag picks the kind, so it is looked at before anything is allocated. An empty span ends
    // here as well.
    if (!peek(r, t) || t.nClass != CONTEXT || t.nTag < LDAP_SUBSTRING_INITIAL ||
        t.nTag > LDAP_SUBSTRING_FINAL)
        return nullptr;
    LDAP_SUBSTRING* x = LDAP_SUBSTRING_new();
    if (!x)
        return nullptr;
    x->kind = t.nTag;
    // takeOctets reads the same header again and additionally insists on a primitive value, so
    // peek does not have to move the cursor.
    if (!(x->value = takeOctets(r, t.nTag, CONTEXT)))
    {
        LDAP_SUBSTRING_free(x);
        return nullptr;
    }
    return x;
}

bool fillSubstringFilter(Cursor& c, LDAP_SUBSTRING_FILTER* x)
{
    Cursor aList(nullptr, 0);
    return (x->type = takeString(c)) && takeSequence(c, aList) &&
           readList<LDAP_SUBSTRING>(aList, x->substrings, readSubstring);
}

// A filter at nesting level nDepth (the outermost is 1).
LDAP_FILTER* readFilter(Cursor& r, int nDepth)
{
    Tlv t;
    // The depth is checked before anything is read or allocated. This bounds the recursion here
    // and, for decoded filters, in the size, write and free functions that later walk the same
    // nesting.
    if (nDepth > LDAP_FILTER_MAX_DEPTH || !peek(r, t) || t.nClass != CONTEXT)
        return nullptr;
    Cursor aSaved = r;
    LDAP_FILTER* x = LDAP_FILTER_new();
    if (!x)
        return nullptr;
    // Set before the body is read, so that LDAP_FILTER_free on the failure path releases the
    // matching union member, including a partly filled list.
    x->kind = t.nTag;
    bool bOk = false;
    switch (t.nTag)
    {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        if (t.bConstructed)
        {
            // The cursor passes the whole filter first; the elements are read from a separate
            // cursor over the contents. If one fails, aSaved undoes the move below. An empty AND
            // or OR is accepted and gives an empty list.
            skip(r, t);
            bOk = readList<LDAP_FILTER>(t.content(), x->body.filters,
                                        [nDepth](Cursor& c) { return readFilter(c, nDepth + 1); });
        }
        break;
    case LDAP_FILTER_NOT:
        if (t.bConstructed)
        {
            skip(r, t);
            Cursor c = t.content();
            // Exactly one inner filter is required: empty contents make readFilter fail, and a
            // second filter behind the first makes atEnd false.
            bOk = (x->body.filter = readFilter(c, nDepth + 1)) && c.atEnd();
        }
        break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        // The remaining kinds leave moving the cursor and checking the constructed bit to the
        // reader they call, which looks at the same header again.
        bOk = (x->body.ava = readAva(r, t.nTag, CONTEXT)) != nullptr;
        break;
    case LDAP_FILTER_SUBSTRINGS:
        bOk = (x->body.substrings = readSequence<LDAP_SUBSTRING_FILTER>(
                   r, t.nTag, CONTEXT, fillSubstringFilter)) != nullptr;
        break;
    case LDAP_FILTER_PRESENT:
        bOk = (x->body.attributeType = takeOctets(r, t.nTag, CONTEXT)) != nullptr;
        break;
    default:
        break;
    }
    if (!bOk)
    {
        LDAP_FILTER_free(x);
        r = aSaved;
        return nullptr;
    }
    return x;
}

// Entry point for decoding a filter on its own; it has the single-argument form that decode needs
// and starts the depth at 1, as readSearch does.
LDAP_FILTER* readTopFilter(Cursor& r)
{
    return readFilter(r, 1);
}

// The operation may be either number type and its value is not checked against a list of known
// operations.
bool fillModification(Cursor& c, LDAP_MODIFICATION* x)
{
    return (x->operation = takeNumber(c)) && (x->modification = readAttributes(c));
}

LDAP_MODIFICATION* readModification(Cursor& r)
{
    return readSequence<LDAP_MODIFICATION>(r, V_ASN1_SEQUENCE, UNIVERSAL, fillModification);
}

LDAP_RESULT* readResult(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_RESULT>(r, nTag, nClass,
                                     [](Cursor& c, LDAP_RESULT* x)
                                     {
                                         return (x->resultCode = takeNumber(c)) &&
                                                (x->matchedDN = takeString(c)) &&
                                                (x->errorMessage = takeString(c));
                                     });
}

LDAP_BIND_REQUEST* readBind(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_BIND_REQUEST>(
        r, nTag, nClass,
        [](Cursor& c, LDAP_BIND_REQUEST* x)
        {
            Tlv t;
            // The credentials are a choice, so the tag is peeked first. A tag outside the range
            // fails the whole request, and readSequence then frees version and name.
            if (!(x->version = takeNumber(c)) || !(x->name = takeString(c)) || !peek(c, t) ||
                t.nClass != CONTEXT || t.nTag < LDAP_AUTH_SIMPLE || t.nTag > LDAP_AUTH_KRBV42DSA)
                return false;
            // Records which choice was taken, so that writeBind can put the same tag back.
            x->authentication = t.nTag;
            return (x->credentials = takeOctets(c, t.nTag, CONTEXT)) != nullptr;
        });
}

LDAP_SEARCH_REQUEST* readSearch(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_SEARCH_REQUEST>(
        r, nTag, nClass,
        [](Cursor& c, LDAP_SEARCH_REQUEST* x)
        {
            Cursor aList(nullptr, 0);
            // Eight fields in wire order, none optional. The filter starts at depth 1 whatever
            // surrounds the request, and the attribute list must be present even if it is empty.
            return (x->baseObject = takeString(c)) && (x->scope = takeNumber(c)) &&
                   (x->derefAliases = takeNumber(c)) && (x->sizeLimit = takeNumber(c)) &&
                   (x->timeLimit = takeNumber(c)) && takeBoolean(c, x->attrsOnly) &&
                   (x->filter = readFilter(c, 1)) && takeSequence(c, aList) &&
                   readList<ASN1_STRING>(aList, x->attributes, takeString);
        });
}

LDAP_MODIFY_REQUEST* readModify(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_MODIFY_REQUEST>(
        r, nTag, nClass,
        [](Cursor& c, LDAP_MODIFY_REQUEST* x)
        {
            // Covers the contents of the inner sequence, each element of which is read by
            // readModification as a sequence of its own.
            Cursor aList(nullptr, 0);
            return (x->object = takeString(c)) && takeSequence(c, aList) &&
                   readList<LDAP_MODIFICATION>(aList, x->modifications, readModification);
        });
}

LDAP_MODIFYRDN_REQUEST* readModifyRDN(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_MODIFYRDN_REQUEST>(r, nTag, nClass,
                                                [](Cursor& c, LDAP_MODIFYRDN_REQUEST* x)
                                                {
                                                    return (x->entry = takeString(c)) &&
                                                           (x->newrdn = takeString(c)) &&
                                                           takeBoolean(c, x->deleteoldrdn);
                                                });
}

LDAP_COMPARE_REQUEST* readCompare(Cursor& r, int nTag = V_ASN1_SEQUENCE, int nClass = UNIVERSAL)
{
    return readSequence<LDAP_COMPARE_REQUEST>(r, nTag, nClass,
                                              [](Cursor& c, LDAP_COMPARE_REQUEST* x) {
                                                  return (x->entry = takeString(c)) &&
                                                         (x->ava = readAva(c));
                                              });
}

// The protocolOp: an APPLICATION identifier whose number picks the body.
bool readOp(Cursor& c, LDAP_MESSAGE* x)
{
    Tlv t;
    // The class is tested once for all operations. The number alone would not do, as a universal
    // or context tag could have the same one.
    if (!peek(c, t) || t.nClass != APPLICATION)
        return false;
    int nOp = t.nTag;
    void* pBody = nullptr;
    if (isResultOp(nOp))
        pBody = readResult(c, nOp, APPLICATION);
    else
        switch (nOp)
        {
        case LDAP_OP_BIND_REQUEST:
            pBody = readBind(c, nOp, APPLICATION);
            break;
        case LDAP_OP_UNBIND_REQUEST:
            // The body object has no data; it marks the operation as present, because sizeOp and
            // writeOp skip a message whose body is null. The cursor moves just when the marker was
            // obtained, so that failing to get it leaves the input unread.
            if (is(t, nOp, APPLICATION, false) && t.nLen == 0 && (pBody = ASN1_NULL_new()))
                skip(c, t);
            break;
        case LDAP_OP_SEARCH_REQUEST:
            pBody = readSearch(c, nOp, APPLICATION);
            break;
        case LDAP_OP_SEARCH_ENTRY:
        case LDAP_OP_ADD_REQUEST:
            pBody = readEntry(c, nOp, APPLICATION);
            break;
        case LDAP_OP_MODIFY_REQUEST:
            pBody = readModify(c, nOp, APPLICATION);
            break;
        case LDAP_OP_DELETE_REQUEST:
            pBody = takeOctets(c, nOp, APPLICATION);
            break;
        case LDAP_OP_MODIFYRDN_REQUEST:
            pBody = readModifyRDN(c, nOp, APPLICATION);
            break;
        case LDAP_OP_COMPARE_REQUEST:
            pBody = readCompare(c, nOp, APPLICATION);
            break;
        case LDAP_OP_ABANDON_REQUEST:
            // The same range check as for the message's own ID, but under the implicit operation
            // tag.
            pBody = takeMessageID(c, nOp, APPLICATION);
            break;
        default:
            break;
        }
    if (!pBody)
        return false;
    // Number and body are stored together after the body was read completely. Until then the body
    // is null, so freeing a message that failed midway releases nothing through the wrong union
    // member.
    x->protocolOp = nOp;
    x->body.ptr = pBody;
    return true;
}

LDAP_MESSAGE* readMessage(Cursor& r)
{
    return readSequence<LDAP_MESSAGE>(r, V_ASN1_SEQUENCE, UNIVERSAL,
                                      [](Cursor& c, LDAP_MESSAGE* x) {
                                          // The ID comes before the operation. If anything follows
                                          // the operation inside the message, readSequence refuses
                                          // the message.
                                          return (x->messageID = takeMessageID(c)) && readOp(c, x);
                                      });
}

// The d2i contract over a reader: the error queue is left as it was, the
// cursor moves only on success, and on failure the structure being filled
// is freed.
template <class T> T* decode(T** x, const unsigned char** in, long nLength, T* (*pRead)(Cursor&))
{
    T* v = nullptr;
    // A null input or a length that is not positive skips the reading and is handled like a failed
    // decode, including the release of *x.
    if (in && *in && nLength > 0)
    {
        // Reading may put errors on the queue even when it succeeds, for example when peek has to
        // read a header twice. Dropping back to the mark removes those and keeps what the caller
        // had there before.
        ERR_set_mark();
        Cursor r(*in, std::size_t(nLength));
        // Bytes after the value are not an error at this level: *in is set to the first of them,
        // so a caller can decode values one after another.
        if ((v = pRead(r)))
            *in = here(r);
        ERR_pop_to_mark();
    }
    if (!v)
    {
        if (x)
        {
            // On failure the caller's structure is gone and its pointer is null, so the caller
            // must neither use nor free it again.
            freeStruct(*x);
            *x = nullptr;
        }
        return nullptr;
    }
    if (x && *x)
    {
        // The new contents move into the caller's existing structure, so other pointers to that
        // structure stay valid. After the swap v holds the old contents and is freed. Pointers to
        // the old fields are no longer valid.
        std::swap(**x, *v);
        freeStruct(v);
        v = *x;
    }
    else if (x)
        *x = v;
    return v;
}

// Default arguments are not part of a function's type, so a reader taking tag and class cannot be
// passed to decode as it is. This wrapper supplies them and has the required signature.
template <class T, T* (*pRead)(Cursor&, int, int)> T* readUniversal(Cursor& r)
{
    return pRead(r, V_ASN1_SEQUENCE, UNIVERSAL);
}

} // namespace

// ---------------------------------------------------------------- C interface

namespace
{

// Default for string fields: present with length 0, so a new structure encodes such a field as an
// empty OCTET STRING instead of omitting it. May return null when memory runs out, which the init
// functions check.
ASN1_STRING* emptyString()
{
    return ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
}

// Releases each element through the callback and then the stack; a null list is accepted, which
// half-filled structures rely on.
void freeList(OPENSSL_STACK* p, void (*pFree)(void*))
{
    OPENSSL_sk_pop_free(p, pFree);
}

// Allocates a zeroed T and lets init fill its defaults; frees it when that
// ran out of memory.
template <class T, class Init> T* create(Init init)
{
    // Zeroing matters for the failure path, as freeStruct then finds null in each field that init
    // did not reach. The fields init does not mention keep 0 or null as their default.
    T* x = static_cast<T*>(OPENSSL_zalloc(sizeof(T)));
    if (x && !init(x))
    {
        freeStruct(x);
        return nullptr;
    }
    return x;
}

} // namespace

// The void pointer functions have exactly the signature OPENSSL_sk_pop_free calls. Passing a typed
// free function through a cast instead would be a call through the wrong function type.
void inet::ldap::freeString(void* p)
{
    ASN1_STRING_free(static_cast<ASN1_STRING*>(p));
}
void inet::ldap::freeAttributes(void* p)
{
    LDAP_ATTRIBUTES_free(static_cast<LDAP_ATTRIBUTES*>(p));
}
void inet::ldap::freeFilter(void* p)
{
    LDAP_FILTER_free(static_cast<LDAP_FILTER*>(p));
}
void inet::ldap::freeSubstring(void* p)
{
    LDAP_SUBSTRING_free(static_cast<LDAP_SUBSTRING*>(p));
}
void inet::ldap::freeModification(void* p)
{
    LDAP_MODIFICATION_free(static_cast<LDAP_MODIFICATION*>(p));
}

// Both strings exist after a successful call, so they can be set with ASN1_STRING_set without
// allocating them first.
LDAP_ATTRIBUTE_VALUE_PAIR* LDAP_ATTRIBUTE_VALUE_PAIR_new(void)
{
    return create<LDAP_ATTRIBUTE_VALUE_PAIR>(
        [](LDAP_ATTRIBUTE_VALUE_PAIR* x)
        { return (x->attributeType = emptyString()) && (x->attributeValue = emptyString()); });
}

// The free functions own everything reachable from the structure: strings, lists and their
// elements. An object put into a field must therefore not be freed separately or shared with
// another structure.
void LDAP_ATTRIBUTE_VALUE_PAIR_free(LDAP_ATTRIBUTE_VALUE_PAIR* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->attributeType);
    ASN1_STRING_free(x->attributeValue);
    OPENSSL_free(x);
}

LDAP_ATTRIBUTES* LDAP_ATTRIBUTES_new(void)
{
    return create<LDAP_ATTRIBUTES>(
        [](LDAP_ATTRIBUTES* x)
        { return (x->type = emptyString()) && (x->vals = OPENSSL_sk_new_null()); });
}

void LDAP_ATTRIBUTES_free(LDAP_ATTRIBUTES* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->type);
    freeList(x->vals, freeString);
    OPENSSL_free(x);
}

LDAP_ENTRY* LDAP_ENTRY_new(void)
{
    return create<LDAP_ENTRY>(
        [](LDAP_ENTRY* x)
        { return (x->objectName = emptyString()) && (x->attributes = OPENSSL_sk_new_null()); });
}

void LDAP_ENTRY_free(LDAP_ENTRY* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->objectName);
    freeList(x->attributes, freeAttributes);
    OPENSSL_free(x);
}

// Starts with no kind and no value, which encodes to nothing. readSubstring uses this and fills in
// both; LDAP_SUBSTRING_type_new adds an empty value for a known kind.
LDAP_SUBSTRING* LDAP_SUBSTRING_new(void)
{
    return create<LDAP_SUBSTRING>(
        [](LDAP_SUBSTRING* x)
        {
            x->kind = LDAP_SUBSTRING_NONE;
            return true;
        });
}

LDAP_SUBSTRING* LDAP_SUBSTRING_type_new(int kind)
{
    LDAP_SUBSTRING* x = LDAP_SUBSTRING_new();
    if (!x)
        return nullptr;
    x->kind = kind;
    // Just the kinds that can be encoded get a value. Another kind is not an error: the structure
    // is returned with a null value.
    if (kind >= LDAP_SUBSTRING_INITIAL && kind <= LDAP_SUBSTRING_FINAL &&
        !(x->value = emptyString()))
    {
        LDAP_SUBSTRING_free(x);
        return nullptr;
    }
    return x;
}

void LDAP_SUBSTRING_free(LDAP_SUBSTRING* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->value);
    OPENSSL_free(x);
}

LDAP_SUBSTRING_FILTER* LDAP_SUBSTRING_FILTER_new(void)
{
    return create<LDAP_SUBSTRING_FILTER>(
        [](LDAP_SUBSTRING_FILTER* x)
        { return (x->type = emptyString()) && (x->substrings = OPENSSL_sk_new_null()); });
}

void LDAP_SUBSTRING_FILTER_free(LDAP_SUBSTRING_FILTER* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->type);
    freeList(x->substrings, freeSubstring);
    OPENSSL_free(x);
}

// Yields a filter without a body, which counts as 0 bytes when encoded. LDAP_SEARCH_REQUEST_new
// uses it as the default filter, so a search needs a real filter before it is encoded into
// something readSearch accepts.
LDAP_FILTER* LDAP_FILTER_new(void)
{
    return create<LDAP_FILTER>(
        [](LDAP_FILTER* x)
        {
            x->kind = LDAP_FILTER_NONE;
            return true;
        });
}

// Creates the body that goes with the kind, so that both agree from the start.
LDAP_FILTER* LDAP_FILTER_type_new(int kind)
{
    LDAP_FILTER* x = LDAP_FILTER_new();
    if (!x)
        return nullptr;
    x->kind = kind;
    switch (kind)
    {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        x->body.filters = OPENSSL_sk_new_null();
        break;
    case LDAP_FILTER_NOT:
        // The inner filter is a bare one without kind or body. A caller who replaces the pointer
        // has to free this one first, or it is lost.
        x->body.filter = LDAP_FILTER_new();
        break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        x->body.ava = LDAP_ATTRIBUTE_VALUE_PAIR_new();
        break;
    case LDAP_FILTER_SUBSTRINGS:
        x->body.substrings = LDAP_SUBSTRING_FILTER_new();
        break;
    case LDAP_FILTER_PRESENT:
        x->body.attributeType = emptyString();
        break;
    // An unknown kind gets no body. It must return here, because the null test below would take
    // the missing body for a failed allocation.
    default:
        return x;
    }
    if (!x->body.ptr)
    {
        LDAP_FILTER_free(x);
        return nullptr;
    }
    return x;
}

// Releases nested filters by recursion, through the list callback for AND and OR and directly for
// NOT.
void LDAP_FILTER_free(LDAP_FILTER* x)
{
    if (!x)
        return;
    // The kind alone decides how the union is released. Changing it while a body is set would free
    // that body as the wrong type, so the old body has to be released first.
    switch (x->kind)
    {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        freeList(x->body.filters, freeFilter);
        break;
    case LDAP_FILTER_NOT:
        LDAP_FILTER_free(x->body.filter);
        break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        LDAP_ATTRIBUTE_VALUE_PAIR_free(x->body.ava);
        break;
    case LDAP_FILTER_SUBSTRINGS:
        LDAP_SUBSTRING_FILTER_free(x->body.substrings);
        break;
    case LDAP_FILTER_PRESENT:
        ASN1_STRING_free(x->body.attributeType);
        break;
    default:
        break;
    }
    OPENSSL_free(x);
}

// The operation stays null, since an INTEGER has no empty form, and must be set before encoding:
// without it the element is left out and fillModification would refuse the result.
LDAP_MODIFICATION* LDAP_MODIFICATION_new(void)
{
    return create<LDAP_MODIFICATION>(
        [](LDAP_MODIFICATION* x) { return (x->modification = LDAP_ATTRIBUTES_new()) != nullptr; });
}

void LDAP_MODIFICATION_free(LDAP_MODIFICATION* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->operation);
    LDAP_ATTRIBUTES_free(x->modification);
    OPENSSL_free(x);
}

// The result code stays null until the caller sets it; the two strings are present and empty.
LDAP_RESULT* LDAP_RESULT_new(void)
{
    return create<LDAP_RESULT>(
        [](LDAP_RESULT* x)
        { return (x->matchedDN = emptyString()) && (x->errorMessage = emptyString()); });
}

void LDAP_RESULT_free(LDAP_RESULT* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->resultCode);
    ASN1_STRING_free(x->matchedDN);
    ASN1_STRING_free(x->errorMessage);
    OPENSSL_free(x);
}

// Simple authentication with empty name and credentials is the default. The version stays null and
// has to be filled in, as readBind requires it.
LDAP_BIND_REQUEST* LDAP_BIND_REQUEST_new(void)
{
    return create<LDAP_BIND_REQUEST>(
        [](LDAP_BIND_REQUEST* x)
        {
            x->authentication = LDAP_AUTH_SIMPLE;
            return (x->name = emptyString()) && (x->credentials = emptyString());
        });
}

void LDAP_BIND_REQUEST_free(LDAP_BIND_REQUEST* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->version);
    ASN1_STRING_free(x->name);
    ASN1_STRING_free(x->credentials);
    OPENSSL_free(x);
}

// Scope, derefAliases and the two limits stay null, attrsOnly stays 0. Numbers not set are missing
// from the encoding, whereas readSearch expects each of them.
LDAP_SEARCH_REQUEST* LDAP_SEARCH_REQUEST_new(void)
{
    return create<LDAP_SEARCH_REQUEST>(
        [](LDAP_SEARCH_REQUEST* x)
        {
            return (x->baseObject = emptyString()) && (x->filter = LDAP_FILTER_new()) &&
                   (x->attributes = OPENSSL_sk_new_null());
        });
}

void LDAP_SEARCH_REQUEST_free(LDAP_SEARCH_REQUEST* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->baseObject);
    ASN1_STRING_free(x->scope);
    ASN1_STRING_free(x->derefAliases);
    ASN1_STRING_free(x->sizeLimit);
    ASN1_STRING_free(x->timeLimit);
    LDAP_FILTER_free(x->filter);
    freeList(x->attributes, freeString);
    OPENSSL_free(x);
}

LDAP_MODIFY_REQUEST* LDAP_MODIFY_REQUEST_new(void)
{
    return create<LDAP_MODIFY_REQUEST>(
        [](LDAP_MODIFY_REQUEST* x)
        { return (x->object = emptyString()) && (x->modifications = OPENSSL_sk_new_null()); });
}

void LDAP_MODIFY_REQUEST_free(LDAP_MODIFY_REQUEST* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->object);
    freeList(x->modifications, freeModification);
    OPENSSL_free(x);
}

// deleteoldrdn keeps the 0 of the zeroed structure and is encoded as false.
LDAP_MODIFYRDN_REQUEST* LDAP_MODIFYRDN_REQUEST_new(void)
{
    return create<LDAP_MODIFYRDN_REQUEST>(
        [](LDAP_MODIFYRDN_REQUEST* x)
        { return (x->entry = emptyString()) && (x->newrdn = emptyString()); });
}

void LDAP_MODIFYRDN_REQUEST_free(LDAP_MODIFYRDN_REQUEST* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->entry);
    ASN1_STRING_free(x->newrdn);
    OPENSSL_free(x);
}

LDAP_COMPARE_REQUEST* LDAP_COMPARE_REQUEST_new(void)
{
    return create<LDAP_COMPARE_REQUEST>(
        [](LDAP_COMPARE_REQUEST* x)
        { return (x->entry = emptyString()) && (x->ava = LDAP_ATTRIBUTE_VALUE_PAIR_new()); });
}

void LDAP_COMPARE_REQUEST_free(LDAP_COMPARE_REQUEST* x)
{
    if (!x)
        return;
    ASN1_STRING_free(x->entry);
    LDAP_ATTRIBUTE_VALUE_PAIR_free(x->ava);
    OPENSSL_free(x);
}

// No ID, no operation and no body. Both ID and operation must be supplied before the encoding is
// one that readMessage accepts.
LDAP_MESSAGE* LDAP_MESSAGE_new(void)
{
    return create<LDAP_MESSAGE>(
        [](LDAP_MESSAGE* x)
        {
            x->protocolOp = LDAP_OP_NONE;
            return true;
        });
}

// Creates the body with its defaults for the given operation; the message ID is left for the
// caller to set.
LDAP_MESSAGE* LDAP_MESSAGE_type_new(int protocolOp)
{
    LDAP_MESSAGE* x = LDAP_MESSAGE_new();
    if (!x)
        return nullptr;
    x->protocolOp = protocolOp;
    if (isResultOp(protocolOp))
        x->body.result = LDAP_RESULT_new();
    else
        switch (protocolOp)
        {
        case LDAP_OP_BIND_REQUEST:
            x->body.bindRequest = LDAP_BIND_REQUEST_new();
            break;
        case LDAP_OP_UNBIND_REQUEST:
            x->body.unbindRequest = ASN1_NULL_new();
            break;
        case LDAP_OP_SEARCH_REQUEST:
            x->body.searchRequest = LDAP_SEARCH_REQUEST_new();
            break;
        case LDAP_OP_SEARCH_ENTRY:
        case LDAP_OP_ADD_REQUEST:
            x->body.entry = LDAP_ENTRY_new();
            break;
        case LDAP_OP_MODIFY_REQUEST:
            x->body.modifyRequest = LDAP_MODIFY_REQUEST_new();
            break;
        case LDAP_OP_DELETE_REQUEST:
            x->body.deleteRequest = emptyString();
            break;
        case LDAP_OP_MODIFYRDN_REQUEST:
            x->body.modifyRDNRequest = LDAP_MODIFYRDN_REQUEST_new();
            break;
        case LDAP_OP_COMPARE_REQUEST:
            x->body.compareRequest = LDAP_COMPARE_REQUEST_new();
            break;
        case LDAP_OP_ABANDON_REQUEST:
            // An INTEGER without value is a null pointer (an empty
            // ASN1_INTEGER would still encode as the value 0).
            return x;
        // An unlisted operation is kept with a null body and is not reported as an error; sizeOp
        // then counts nothing for it.
        default:
            return x;
        }
    // Reached by the operations that should have a body by now, so null means that allocating it
    // failed.
    if (!x->body.ptr)
    {
        LDAP_MESSAGE_free(x);
        return nullptr;
    }
    return x;
}

// The operation number chooses the free function for the body, so number and body must be changed
// together. A null body is accepted in each case.
void LDAP_MESSAGE_free(LDAP_MESSAGE* x)
{
    if (!x)
        return;
    int nOp = x->protocolOp;
    if (isResultOp(nOp))
        LDAP_RESULT_free(x->body.result);
    else
        switch (nOp)
        {
        case LDAP_OP_BIND_REQUEST:
            LDAP_BIND_REQUEST_free(x->body.bindRequest);
            break;
        case LDAP_OP_UNBIND_REQUEST:
            ASN1_NULL_free(x->body.unbindRequest);
            break;
        case LDAP_OP_SEARCH_REQUEST:
            LDAP_SEARCH_REQUEST_free(x->body.searchRequest);
            break;
        case LDAP_OP_SEARCH_ENTRY:
        case LDAP_OP_ADD_REQUEST:
            LDAP_ENTRY_free(x->body.entry);
            break;
        case LDAP_OP_MODIFY_REQUEST:
            LDAP_MODIFY_REQUEST_free(x->body.modifyRequest);
            break;
        // Both bodies are ASN1_STRING objects in the same union, so one call through deleteRequest
        // also releases an abandon ID.
        case LDAP_OP_DELETE_REQUEST:
        case LDAP_OP_ABANDON_REQUEST:
            ASN1_STRING_free(x->body.deleteRequest);
            break;
        case LDAP_OP_MODIFYRDN_REQUEST:
            LDAP_MODIFYRDN_REQUEST_free(x->body.modifyRDNRequest);
            break;
        case LDAP_OP_COMPARE_REQUEST:
            LDAP_COMPARE_REQUEST_free(x->body.compareRequest);
            break;
        default:
            break;
        }
    ASN1_STRING_free(x->messageID);
    OPENSSL_free(x);
}

// ---------------------------------------------------------------- i2d, d2i

namespace
{

// Supplies the universal tag for stand-alone decoding; within a filter the same fill function runs
// under the filter's context tag.
LDAP_SUBSTRING_FILTER* readSubstringFilter(Cursor& r)
{
    return readSequence<LDAP_SUBSTRING_FILTER>(r, V_ASN1_SEQUENCE, UNIVERSAL, fillSubstringFilter);
}

// Counterpart of readUniversal for writing: fixes tag and class at compile time, so that encode
// can call the writer with position and structure alone.
template <class T, void (*pWrite)(unsigned char*&, const T*, int, int)>
void writeUniversal(unsigned char*& rPos, const T* x)
{
    pWrite(rPos, x, V_ASN1_SEQUENCE, UNIVERSAL);
}

// Turns a contents size into the full size under the SEQUENCE header that writeUniversal puts; the
// two belong together.
int sequence(int nContent)
{
    return wrap(nContent, V_ASN1_SEQUENCE, true);
}

} // namespace

// Ties together the size, write and read functions of one type. The null test on x has to stand
// here although encode has one, because content(x) is evaluated as an argument before encode runs
// and dereferences x.
#define INET_LDAP_SEQUENCE_CODEC(X, content, write, read)                                          \
    int i2d_##X(const X* x, unsigned char** out)                                                   \
    {                                                                                              \
        return x ? encode(x, out, sequence(content(x)), writeUniversal<X, write>) : 0;             \
    }                                                                                              \
    X* d2i_##X(X** x, const unsigned char** in, long length)                                       \
    {                                                                                              \
        return decode<X>(x, in, length, read);                                                     \
    }

// The parentheses around the readUniversal arguments keep the preprocessor from splitting them at
// the comma between the template arguments. Types whose reader already takes just a cursor are
// passed without the wrapper.
INET_LDAP_SEQUENCE_CODEC(LDAP_ATTRIBUTE_VALUE_PAIR, contentAva, writeAva,
                         (readUniversal<LDAP_ATTRIBUTE_VALUE_PAIR, readAva>))
INET_LDAP_SEQUENCE_CODEC(LDAP_ATTRIBUTES, contentAttributes, writeAttributes, readAttributes)
INET_LDAP_SEQUENCE_CODEC(LDAP_ENTRY, contentEntry, writeEntry,
                         (readUniversal<LDAP_ENTRY, readEntry>))
INET_LDAP_SEQUENCE_CODEC(LDAP_SUBSTRING_FILTER, contentSubstringFilter, writeSubstringFilter,
                         readSubstringFilter)
INET_LDAP_SEQUENCE_CODEC(LDAP_MODIFICATION, contentModification, writeModification,
                         readModification)
INET_LDAP_SEQUENCE_CODEC(LDAP_RESULT, contentResult, writeResult,
                         (readUniversal<LDAP_RESULT, readResult>))
INET_LDAP_SEQUENCE_CODEC(LDAP_BIND_REQUEST, contentBind, writeBind,
                         (readUniversal<LDAP_BIND_REQUEST, readBind>))
INET_LDAP_SEQUENCE_CODEC(LDAP_SEARCH_REQUEST, contentSearch, writeSearch,
                         (readUniversal<LDAP_SEARCH_REQUEST, readSearch>))
INET_LDAP_SEQUENCE_CODEC(LDAP_MODIFY_REQUEST, contentModify, writeModify,
                         (readUniversal<LDAP_MODIFY_REQUEST, readModify>))
INET_LDAP_SEQUENCE_CODEC(LDAP_MODIFYRDN_REQUEST, contentModifyRDN, writeModifyRDN,
                         (readUniversal<LDAP_MODIFYRDN_REQUEST, readModifyRDN>))
INET_LDAP_SEQUENCE_CODEC(LDAP_COMPARE_REQUEST, contentCompare, writeCompare,
                         (readUniversal<LDAP_COMPARE_REQUEST, readCompare>))

#undef INET_LDAP_SEQUENCE_CODEC

int i2d_LDAP_SUBSTRING(const LDAP_SUBSTRING* x, unsigned char** out)
{
    // A substring has no sequence around it; its kind is its tag. With an unknown kind or no value
    // the size is 0, so 0 is returned and nothing is written.
    return x ? encode(x, out, sizeSubstring(x), writeSubstring) : 0;
}

LDAP_SUBSTRING* d2i_LDAP_SUBSTRING(LDAP_SUBSTRING** x, const unsigned char** in, long length)
{
    return decode<LDAP_SUBSTRING>(x, in, length, readSubstring);
}

int i2d_LDAP_FILTER(const LDAP_FILTER* x, unsigned char** out)
{
    // A filter carries its own context tag, so no outer header is added. A filter without a body
    // returns 0.
    return x ? encode(x, out, sizeFilter(x), writeFilter) : 0;
}

LDAP_FILTER* d2i_LDAP_FILTER(LDAP_FILTER** x, const unsigned char** in, long length)
{
    return decode<LDAP_FILTER>(x, in, length, readTopFilter);
}

int i2d_LDAP_MESSAGE(const LDAP_MESSAGE* x, unsigned char** out)
{
    // writeMessage closes the outer sequence itself and can be passed directly, while the size
    // still needs that header added by sequence.
    return x ? encode(x, out, sequence(contentMessage(x)), writeMessage) : 0;
}

LDAP_MESSAGE* d2i_LDAP_MESSAGE(LDAP_MESSAGE** x, const unsigned char** in, long length)
{
    return decode<LDAP_MESSAGE>(x, in, length, readMessage);
}
