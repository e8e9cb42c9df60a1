// Deep copies, the completeness check and list editing for the codec's
// structures.
#include "ldap/structs.hxx"

#include <openssl/crypto.h>

namespace inet::ldap
{

namespace
{

// Allocates a zeroed T into rDst and lets fill copy the fields; on failure
// frees what was made with pFree and leaves rDst null.
template <class T, class Fill> bool build(T*& rDst, void (*pFree)(T*), Fill fill)
{
    // Zeroing matters because fill may stop at the first field that fails: the pointers it did not
    // reach must be null when pFree gets the half-filled structure.
    rDst = static_cast<T*>(OPENSSL_zalloc(sizeof(T)));
    if (rDst && fill(rDst))
        return true;
    // Also reached with a null rDst when the allocation itself failed, so pFree has to accept
    // null.
    pFree(rDst);
    rDst = nullptr;
    return false;
}

// A null list copies as null and an empty list as an empty list, so absent and empty stay
// distinct. T must be given explicitly because the stack is untyped: it selects the copy overload,
// and pFree has to match it.
template <class T>
bool copyList(const OPENSSL_STACK* pSrc, OPENSSL_STACK*& rDst, void (*pFree)(void*))
{
    rDst = nullptr;
    if (!pSrc)
        return true;
    // Reserving room for every element sizes the array once, before the pushes. The cast is needed
    // because OpenSSL counts stack elements in int.
    if (!(rDst = OPENSSL_sk_new_reserve(nullptr, int(count(pSrc)))))
        return false;
    for (std::size_t i = 0, n = count(pSrc); i < n; ++i)
    {
        T* e = nullptr;
        const T* s = at<const T>(pSrc, i);
        // A null element copies successfully to a null e and is pushed as well, so an index means
        // the same element in source and copy.
        if (!copy(s, e) || (s && !e) || !OPENSSL_sk_push(rDst, e))
        {
            // e is not in the list yet and needs its own free; the list then takes the earlier
            // elements with it. If the third of three copies fails, e is freed here and elements 0
            // and 1 by the next call.
            pFree(e);
            OPENSSL_sk_pop_free(rDst, pFree);
            rDst = nullptr;
            return false;
        }
    }
    return true;
}

// Tests presence, not content: a zero-length string passes. Number fields such as resultCode and
// operation come through here too, as OpenSSL uses one struct for its string, integer and
// enumerated types.
bool isString(const ASN1_STRING* p)
{
    return p != nullptr;
}

// A null list and an empty one both pass, because count gives 0 and the loop does not run. A
// caller that needs the list to exist must test that itself. The first element that fails pCheck
// ends the walk.
bool completeList(const OPENSSL_STACK* p, bool (*pCheck)(const void*))
{
    for (std::size_t i = 0, n = count(p); i < n; ++i)
        if (!pCheck(OPENSSL_sk_value(p, int(i))))
            return false;
    return true;
}

// The same test as isString, in the untyped form that completeList calls for list elements.
bool completeString(const void* p)
{
    return p != nullptr;
}

bool completeAva(const LDAP_ATTRIBUTE_VALUE_PAIR* p)
{
    return p && isString(p->attributeType) && isString(p->attributeValue);
}

// Takes void* because it serves as a list callback for entries and is also called directly for the
// body of a modification. An attribute without values passes; a null value inside the list does
// not.
bool completeAttributes(const void* pv)
{
    auto* p = static_cast<const LDAP_ATTRIBUTES*>(pv);
    return p && isString(p->type) && completeList(p->vals, completeString);
}

bool completeEntry(const LDAP_ENTRY* p)
{
    return p && isString(p->objectName) && completeList(p->attributes, completeAttributes);
}

// The range test relies on the kinds between initial and final having consecutive values; a new
// kind outside that range would be refused here.
bool completeSubstring(const void* pv)
{
    auto* p = static_cast<const LDAP_SUBSTRING*>(pv);
    return p && p->kind >= LDAP_SUBSTRING_INITIAL && p->kind <= LDAP_SUBSTRING_FINAL &&
           isString(p->value);
}

// Closes the recursion for nested filters: complete walks an AND or OR list through completeList,
// which comes back here for each element. The call depth therefore follows the nesting of the
// filter.
bool completeFilterElement(const void* p)
{
    return complete(static_cast<const LDAP_FILTER*>(p));
}

bool completeModification(const void* pv)
{
    auto* p = static_cast<const LDAP_MODIFICATION*>(pv);
    return p && isString(p->operation) && completeAttributes(p->modification);
}

// An empty matched DN or error message is acceptable, a null one is not.
bool completeResult(const LDAP_RESULT* p)
{
    return p && isString(p->resultCode) && isString(p->matchedDN) && isString(p->errorMessage);
}

} // namespace

// A null source counts as success, which lets callers chain field copies with && and still carry
// unset fields over as unset. ASN1_STRING_dup keeps the type along with the bytes, so integers and
// enumerated values, negative ones included, can be copied this way.
bool copy(const ASN1_STRING* pSrc, ASN1_STRING*& rDst)
{
    rDst = nullptr;
    return !pSrc || (rDst = ASN1_STRING_dup(pSrc)) != nullptr;
}

// The pattern of the structure copies below: the lambda copies field by field and stops at the
// first failure, and build then frees what the earlier fields hold. Clearing rDst first covers the
// null source, where build is not called.
bool copy(const LDAP_ATTRIBUTE_VALUE_PAIR* pSrc, LDAP_ATTRIBUTE_VALUE_PAIR*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_ATTRIBUTE_VALUE_PAIR_free,
                          [pSrc](LDAP_ATTRIBUTE_VALUE_PAIR* d)
                          {
                              return copy(pSrc->attributeType, d->attributeType) &&
                                     copy(pSrc->attributeValue, d->attributeValue);
                          });
}

bool copy(const LDAP_ATTRIBUTES* pSrc, LDAP_ATTRIBUTES*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_ATTRIBUTES_free,
                          [pSrc](LDAP_ATTRIBUTES* d) {
                              return copy(pSrc->type, d->type) &&
                                     copyList<ASN1_STRING>(pSrc->vals, d->vals, freeString);
                          });
}

bool copy(const LDAP_ENTRY* pSrc, LDAP_ENTRY*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_ENTRY_free,
                          [pSrc](LDAP_ENTRY* d)
                          {
                              return copy(pSrc->objectName, d->objectName) &&
                                     copyList<LDAP_ATTRIBUTES>(pSrc->attributes, d->attributes,
                                                               freeAttributes);
                          });
}

bool copy(const LDAP_SUBSTRING* pSrc, LDAP_SUBSTRING*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_SUBSTRING_free,
                          [pSrc](LDAP_SUBSTRING* d)
                          {
                              // A plain value, copied even when it is not a valid kind; judging it
                              // is left to completeSubstring.
                              d->kind = pSrc->kind;
                              return copy(pSrc->value, d->value);
                          });
}

bool copy(const LDAP_SUBSTRING_FILTER* pSrc, LDAP_SUBSTRING_FILTER*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_SUBSTRING_FILTER_free,
                          [pSrc](LDAP_SUBSTRING_FILTER* d)
                          {
                              return copy(pSrc->type, d->type) &&
                                     copyList<LDAP_SUBSTRING>(pSrc->substrings, d->substrings,
                                                              freeSubstring);
                          });
}

// Recursive: NOT copies its single operand through this function, AND and OR copy theirs through
// copyList, which calls it for each element.
bool copy(const LDAP_FILTER* pSrc, LDAP_FILTER*& rDst)
{
    rDst = nullptr;
    if (!pSrc)
        return true;
    // The kind is set only once the body is there, so a failed copy frees
    // as a filter without body.
    return build(rDst, LDAP_FILTER_free,
                 [pSrc](LDAP_FILTER* d)
                 {
                     d->kind = LDAP_FILTER_NONE;
                     bool bOk = true;
                     switch (pSrc->kind)
                     {
                     case LDAP_FILTER_AND:
                     case LDAP_FILTER_OR:
                         // When an element fails, copyList has already released its list and set
                         // the member to null, so only d itself remains for build to free.
                         bOk =
                             copyList<LDAP_FILTER>(pSrc->body.filters, d->body.filters, freeFilter);
                         break;
                     case LDAP_FILTER_NOT:
                         bOk = copy(pSrc->body.filter, d->body.filter);
                         break;
                     case LDAP_FILTER_EQUALITY:
                     case LDAP_FILTER_GREATER_OR_EQUAL:
                     case LDAP_FILTER_LESS_OR_EQUAL:
                     case LDAP_FILTER_APPROX:
                         bOk = copy(pSrc->body.ava, d->body.ava);
                         break;
                     case LDAP_FILTER_SUBSTRINGS:
                         bOk = copy(pSrc->body.substrings, d->body.substrings);
                         break;
                     case LDAP_FILTER_PRESENT:
                         bOk = copy(pSrc->body.attributeType, d->body.attributeType);
                         break;
                     // An unknown kind succeeds: the kind is copied and the body stays null from
                     // the zeroed allocation. complete refuses such a filter because of its null
                     // body.
                     default:
                         break;
                     }
                     if (bOk)
                         d->kind = pSrc->kind;
                     return bOk;
                 });
}

bool copy(const LDAP_MODIFICATION* pSrc, LDAP_MODIFICATION*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_MODIFICATION_free,
                          [pSrc](LDAP_MODIFICATION* d) {
                              return copy(pSrc->operation, d->operation) &&
                                     copy(pSrc->modification, d->modification);
                          });
}

bool copy(const LDAP_RESULT* pSrc, LDAP_RESULT*& rDst)
{
    rDst = nullptr;
    return !pSrc || build(rDst, LDAP_RESULT_free,
                          [pSrc](LDAP_RESULT* d)
                          {
                              return copy(pSrc->resultCode, d->resultCode) &&
                                     copy(pSrc->matchedDN, d->matchedDN) &&
                                     copy(pSrc->errorMessage, d->errorMessage);
                          });
}

namespace
{

// The copyBody overloads let copyOp choose by the body's type. They read s without a test, so s
// must not be null; copyOp checks that before it calls them.
bool copyBody(const LDAP_BIND_REQUEST* s, LDAP_BIND_REQUEST*& d)
{
    return build(d, LDAP_BIND_REQUEST_free,
                 [s](LDAP_BIND_REQUEST* x)
                 {
                     x->authentication = s->authentication;
                     return copy(s->version, x->version) && copy(s->name, x->name) &&
                            copy(s->credentials, x->credentials);
                 });
}

// Unset limits, scope or filter are carried over as null without an error, so a request that is
// still being built can be copied.
bool copyBody(const LDAP_SEARCH_REQUEST* s, LDAP_SEARCH_REQUEST*& d)
{
    return build(d, LDAP_SEARCH_REQUEST_free,
                 [s](LDAP_SEARCH_REQUEST* x)
                 {
                     x->attrsOnly = s->attrsOnly;
                     return copy(s->baseObject, x->baseObject) && copy(s->scope, x->scope) &&
                            copy(s->derefAliases, x->derefAliases) &&
                            copy(s->sizeLimit, x->sizeLimit) && copy(s->timeLimit, x->timeLimit) &&
                            copy(s->filter, x->filter) &&
                            copyList<ASN1_STRING>(s->attributes, x->attributes, freeString);
                 });
}

bool copyBody(const LDAP_MODIFY_REQUEST* s, LDAP_MODIFY_REQUEST*& d)
{
    return build(d, LDAP_MODIFY_REQUEST_free,
                 [s](LDAP_MODIFY_REQUEST* x)
                 {
                     return copy(s->object, x->object) &&
                            copyList<LDAP_MODIFICATION>(s->modifications, x->modifications,
                                                        freeModification);
                 });
}

bool copyBody(const LDAP_MODIFYRDN_REQUEST* s, LDAP_MODIFYRDN_REQUEST*& d)
{
    return build(d, LDAP_MODIFYRDN_REQUEST_free,
                 [s](LDAP_MODIFYRDN_REQUEST* x)
                 {
                     x->deleteoldrdn = s->deleteoldrdn;
                     return copy(s->entry, x->entry) && copy(s->newrdn, x->newrdn);
                 });
}

bool copyBody(const LDAP_COMPARE_REQUEST* s, LDAP_COMPARE_REQUEST*& d)
{
    return build(d, LDAP_COMPARE_REQUEST_free,
                 [s](LDAP_COMPARE_REQUEST* x)
                 { return copy(s->entry, x->entry) && copy(s->ava, x->ava); });
}

// Results and entries already have a public copy; this overload and the next only make them
// reachable from copyOp.
bool copyBody(const LDAP_RESULT* s, LDAP_RESULT*& d)
{
    return copy(s, d);
}
bool copyBody(const LDAP_ENTRY* s, LDAP_ENTRY*& d)
{
    return copy(s, d);
}

// Copies the body pointer of type T when there is one.
template <class T> bool copyOp(const T* pSrc, T*& rDst)
{
    rDst = nullptr;
    return !pSrc || copyBody(pSrc, rDst);
}

} // namespace

// Copies the message ID first and then the one body member that protocolOp selects. The operation
// has to agree with the member actually set, since the body is read through the pointer type
// chosen by it.
bool copy(const LDAP_MESSAGE* pSrc, LDAP_MESSAGE*& rDst)
{
    rDst = nullptr;
    if (!pSrc)
        return true;
    rDst = LDAP_MESSAGE_new();
    if (!rDst || !copy(pSrc->messageID, rDst->messageID))
    {
        LDAP_MESSAGE_free(rDst);
        rDst = nullptr;
        return false;
    }
    const auto& s = pSrc->body;
    auto& d = rDst->body;
    // Result operations share one body type and are sorted out before the switch. For example, 5
    // is odd, within 1 to 15 and not 3, so it copies as a result; 3 is the search request and goes
    // to its own case.
    int nOp = pSrc->protocolOp;
    bool bOk = true;
    if (isResultOp(nOp))
        bOk = copyOp(s.result, d.result);
    else
        switch (nOp)
        {
        case LDAP_OP_BIND_REQUEST:
            bOk = copyOp(s.bindRequest, d.bindRequest);
            break;
        case LDAP_OP_UNBIND_REQUEST:
            // An ASN.1 NULL has no content, so a new one is already a full copy. An unset body
            // stays unset.
            bOk = !s.unbindRequest || (d.unbindRequest = ASN1_NULL_new()) != nullptr;
            break;
        case LDAP_OP_SEARCH_REQUEST:
            bOk = copyOp(s.searchRequest, d.searchRequest);
            break;
        case LDAP_OP_SEARCH_ENTRY:
        case LDAP_OP_ADD_REQUEST:
            bOk = copyOp(s.entry, d.entry);
            break;
        case LDAP_OP_MODIFY_REQUEST:
            bOk = copyOp(s.modifyRequest, d.modifyRequest);
            break;
        // Both bodies are a single ASN.1 string structure, so abandon is copied through the delete
        // member; the type kept by ASN1_STRING_dup preserves the difference between them.
        case LDAP_OP_DELETE_REQUEST:
        case LDAP_OP_ABANDON_REQUEST:
            bOk = copy(s.deleteRequest, d.deleteRequest);
            break;
        case LDAP_OP_MODIFYRDN_REQUEST:
            bOk = copyOp(s.modifyRDNRequest, d.modifyRDNRequest);
            break;
        case LDAP_OP_COMPARE_REQUEST:
            bOk = copyOp(s.compareRequest, d.compareRequest);
            break;
        // For an unknown operation the number is still copied, without a body, and complete
        // refuses the result.
        default:
            break;
        }
    // The operation is set last: a failed copy has no body to free by it.
    if (!bOk)
    {
        LDAP_MESSAGE_free(rDst);
        rDst = nullptr;
        return false;
    }
    rDst->protocolOp = nOp;
    return true;
}

bool complete(const LDAP_FILTER* p)
{
    // The body test has to come before the switch, because the substrings case dereferences the
    // body directly. ptr stands for whichever member the kind selects.
    if (!p || !p->body.ptr)
        return false;
    switch (p->kind)
    {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        // The list itself must exist, as tested above, but it may be empty. One incomplete operand
        // at any depth makes the whole filter incomplete.
        return completeList(p->body.filters, completeFilterElement);
    case LDAP_FILTER_NOT:
        return complete(p->body.filter);
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        return completeAva(p->body.ava);
    case LDAP_FILTER_SUBSTRINGS:
        return isString(p->body.substrings->type) &&
               completeList(p->body.substrings->substrings, completeSubstring);
    case LDAP_FILTER_PRESENT:
        return isString(p->body.attributeType);
    default:
        return false;
    }
}

bool complete(const LDAP_MESSAGE* p)
{
    // This null test covers the body of every operation, so the cases below dereference their
    // member without repeating it.
    if (!p || !p->messageID || !p->body.ptr)
        return false;
    const auto& b = p->body;
    int nOp = p->protocolOp;
    if (isResultOp(nOp))
        return completeResult(b.result);
    switch (nOp)
    {
    case LDAP_OP_BIND_REQUEST:
        // The version is only tested for presence, not for its value. The authentication check is
        // a range and relies on the methods between the two constants being consecutive.
        return b.bindRequest->version && isString(b.bindRequest->name) &&
               b.bindRequest->authentication >= LDAP_AUTH_SIMPLE &&
               b.bindRequest->authentication <= LDAP_AUTH_KRBV42DSA &&
               isString(b.bindRequest->credentials);
    case LDAP_OP_UNBIND_REQUEST:
        return true;
    case LDAP_OP_SEARCH_REQUEST:
    {
        const LDAP_SEARCH_REQUEST* s = b.searchRequest;
        // The attribute list may be null or empty, but a null name within it fails. attrsOnly is a
        // plain value and is not examined.
        return isString(s->baseObject) && s->scope && s->derefAliases && s->sizeLimit &&
               s->timeLimit && complete(s->filter) && completeList(s->attributes, completeString);
    }
    case LDAP_OP_SEARCH_ENTRY:
    case LDAP_OP_ADD_REQUEST:
        return completeEntry(b.entry);
    case LDAP_OP_MODIFY_REQUEST:
        return isString(b.modifyRequest->object) &&
               completeList(b.modifyRequest->modifications, completeModification);
    // The body is the string itself, so the null test at the top has already checked all there is.
    case LDAP_OP_DELETE_REQUEST:
    case LDAP_OP_ABANDON_REQUEST:
        return true;
    case LDAP_OP_MODIFYRDN_REQUEST:
        return isString(b.modifyRDNRequest->entry) && isString(b.modifyRDNRequest->newrdn);
    case LDAP_OP_COMPARE_REQUEST:
        return isString(b.compareRequest->entry) && completeAva(b.compareRequest->ava);
    default:
        return false;
    }
}

// Takes ownership of pNew on every path, so the caller must not free it after either result. In a
// list of three, index 1 replaces the second element, while 3 and 7 both append at position 3: no
// gap is filled. pNew must not already be the element at i, or it would be freed while still in
// the list.
bool place(OPENSSL_STACK*& rList, std::size_t i, void* pNew, void (*pFree)(void*))
{
    if (!rList && !(rList = OPENSSL_sk_new_null()))
    {
        pFree(pNew);
        return false;
    }
    if (i < count(rList))
    {
        // The old pointer has to be fetched before the slot is overwritten, since nothing else
        // here refers to that element.
        void* pOld = OPENSSL_sk_value(rList, int(i));
        OPENSSL_sk_set(rList, int(i), pNew);
        pFree(pOld);
        return true;
    }
    if (!OPENSSL_sk_push(rList, pNew))
    {
        pFree(pNew);
        return false;
    }
    return true;
}

} // namespace inet::ldap
