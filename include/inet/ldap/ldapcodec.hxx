/* LDAP version 2 protocol data units as plain structures, with a BER
 * encoder and decoder for each (C linkage, usable from C and C++).
 *
 * Values are OpenSSL ASN.1 strings (struct asn1_string_st: ASN1_OCTET_STRING,
 * ASN1_INTEGER, ASN1_ENUMERATED); repeated elements are OpenSSL stacks
 * (struct stack_st, the OPENSSL_sk_* functions) kept in insertion order.
 * Every pointer in a structure is owned by it and freed by its _free.
 *
 * For every structure X:
 *   X_new()   a structure with empty strings, number fields without value
 *             (null), false booleans, empty lists and kind -1; null when
 *             memory runs out.
 *   X_free(x) frees x and everything it owns; null is ignored.
 *   i2d_X(x, out)
 *             the length of x's complete encoding; with out, also writes it
 *             at *out and moves *out past it (a null *out gets a buffer from
 *             OPENSSL_malloc, left at its start). A null x gives 0, a size
 *             that does not fit an int -1. A number field without value and
 *             a filter or substring of kind -1 are left out of the output,
 *             which then no longer conforms: set them before encoding.
 *   d2i_X(x, in, length)
 *             decodes one value from at most length bytes at *in. Filling an
 *             existing *x or allocating one, it returns the structure and
 *             moves *in past the value. On any failure (an incomplete value
 *             included) it returns null, leaves *in unchanged, and, when x is
 *             given, frees *x and sets it to null. The input bytes are never
 *             written to, and no entry is left on the OpenSSL error queue.
 *             Lengths must be definite, every inner length must stay inside
 *             its enclosing value, strings must be primitive, filters nest
 *             at most LDAP_FILTER_MAX_DEPTH deep, and message IDs lie in
 *             0..2^31-1.
 * Any thread; one structure must not be used from two threads at once.
 */
#pragma once

#include <inet/export.hxx>

struct asn1_string_st;
struct stack_st;

/* Deepest nesting of and/or/not filters the decoder accepts. */
#define LDAP_FILTER_MAX_DEPTH 32

/* Filter kinds: the context tag numbers of the Filter CHOICE. */
#define LDAP_FILTER_NONE (-1)
#define LDAP_FILTER_AND 0
#define LDAP_FILTER_OR 1
#define LDAP_FILTER_NOT 2
#define LDAP_FILTER_EQUALITY 3
#define LDAP_FILTER_SUBSTRINGS 4
#define LDAP_FILTER_GREATER_OR_EQUAL 5
#define LDAP_FILTER_LESS_OR_EQUAL 6
#define LDAP_FILTER_PRESENT 7
#define LDAP_FILTER_APPROX 8

/* Substring kinds. */
#define LDAP_SUBSTRING_NONE (-1)
#define LDAP_SUBSTRING_INITIAL 0
#define LDAP_SUBSTRING_ANY 1
#define LDAP_SUBSTRING_FINAL 2

/* Message protocol operations: the application tag numbers. */
#define LDAP_OP_NONE (-1)
#define LDAP_OP_BIND_REQUEST 0
#define LDAP_OP_BIND_RESPONSE 1
#define LDAP_OP_UNBIND_REQUEST 2
#define LDAP_OP_SEARCH_REQUEST 3
#define LDAP_OP_SEARCH_ENTRY 4
#define LDAP_OP_SEARCH_RESULT 5
#define LDAP_OP_MODIFY_REQUEST 6
#define LDAP_OP_MODIFY_RESPONSE 7
#define LDAP_OP_ADD_REQUEST 8
#define LDAP_OP_ADD_RESPONSE 9
#define LDAP_OP_DELETE_REQUEST 10
#define LDAP_OP_DELETE_RESPONSE 11
#define LDAP_OP_MODIFYRDN_REQUEST 12
#define LDAP_OP_MODIFYRDN_RESPONSE 13
#define LDAP_OP_COMPARE_REQUEST 14
#define LDAP_OP_COMPARE_RESPONSE 15
#define LDAP_OP_ABANDON_REQUEST 16

/* Bind authentication kinds. */
#define LDAP_AUTH_SIMPLE 0
#define LDAP_AUTH_KRBV42LDAP 1
#define LDAP_AUTH_KRBV42DSA 2

/* AttributeValueAssertion ::= SEQUENCE { attributeType, attributeValue } */
typedef struct ldap_attribute_value_pair_st
{
    struct asn1_string_st* attributeType;  /* OCTET STRING */
    struct asn1_string_st* attributeValue; /* OCTET STRING */
} LDAP_ATTRIBUTE_VALUE_PAIR;

/* SEQUENCE { type, vals SET OF value } */
typedef struct ldap_attributes_st
{
    struct asn1_string_st* type; /* OCTET STRING */
    struct stack_st* vals;       /* of OCTET STRING */
} LDAP_ATTRIBUTES;

/* SEQUENCE { objectName, attributes SEQUENCE OF SEQUENCE { type, SET OF value } } */
typedef struct ldap_entry_st
{
    struct asn1_string_st* objectName; /* OCTET STRING */
    struct stack_st* attributes;       /* of LDAP_ATTRIBUTES */
} LDAP_ENTRY;

/* CHOICE { initial [0], any [1], final [2] } */
typedef struct ldap_substring_st
{
    int kind;                     /* LDAP_SUBSTRING_* */
    struct asn1_string_st* value; /* OCTET STRING; null for kind -1 */
} LDAP_SUBSTRING;

/* SubstringFilter ::= SEQUENCE { type, SEQUENCE OF CHOICE {...} } */
typedef struct ldap_substring_filter_st
{
    struct asn1_string_st* type; /* OCTET STRING */
    struct stack_st* substrings; /* of LDAP_SUBSTRING */
} LDAP_SUBSTRING_FILTER;

/* Filter ::= CHOICE {...}; the body by kind. */
typedef struct ldap_filter_st
{
    int kind; /* LDAP_FILTER_* */
    union
    {
        void* ptr;
        struct stack_st* filters;             /* and, or: of LDAP_FILTER */
        struct ldap_filter_st* filter;        /* not */
        LDAP_ATTRIBUTE_VALUE_PAIR* ava;       /* equality, >=, <=, approx */
        LDAP_SUBSTRING_FILTER* substrings;    /* substrings */
        struct asn1_string_st* attributeType; /* present: OCTET STRING */
    } body;
} LDAP_FILTER;

/* SEQUENCE { operation ENUMERATED, modification SEQUENCE { type, SET OF value } } */
typedef struct ldap_modification_st
{
    struct asn1_string_st* operation; /* ENUMERATED */
    LDAP_ATTRIBUTES* modification;
} LDAP_MODIFICATION;

/* LDAPResult ::= SEQUENCE { resultCode, matchedDN, errorMessage } */
typedef struct ldap_result_st
{
    struct asn1_string_st* resultCode;   /* ENUMERATED */
    struct asn1_string_st* matchedDN;    /* OCTET STRING */
    struct asn1_string_st* errorMessage; /* OCTET STRING */
} LDAP_RESULT;

/* BindRequest ::= [APPLICATION 0] SEQUENCE { version, name, authentication } */
typedef struct ldap_bind_request_st
{
    struct asn1_string_st* version;     /* INTEGER */
    struct asn1_string_st* name;        /* OCTET STRING */
    int authentication;                 /* LDAP_AUTH_* */
    struct asn1_string_st* credentials; /* OCTET STRING */
} LDAP_BIND_REQUEST;

/* SearchRequest ::= [APPLICATION 3] SEQUENCE {...} */
typedef struct ldap_search_request_st
{
    struct asn1_string_st* baseObject;   /* OCTET STRING */
    struct asn1_string_st* scope;        /* ENUMERATED */
    struct asn1_string_st* derefAliases; /* ENUMERATED */
    struct asn1_string_st* sizeLimit;    /* INTEGER */
    struct asn1_string_st* timeLimit;    /* INTEGER */
    int attrsOnly;                       /* BOOLEAN: the byte written, 0 false */
    struct ldap_filter_st* filter;
    struct stack_st* attributes; /* of OCTET STRING */
} LDAP_SEARCH_REQUEST;

/* ModifyRequest ::= [APPLICATION 6] SEQUENCE { object, SEQUENCE OF modification } */
typedef struct ldap_modify_request_st
{
    struct asn1_string_st* object;  /* OCTET STRING */
    struct stack_st* modifications; /* of LDAP_MODIFICATION */
} LDAP_MODIFY_REQUEST;

/* ModifyRDNRequest ::= [APPLICATION 12] SEQUENCE { entry, newrdn, deleteoldrdn } */
typedef struct ldap_modifyrdn_request_st
{
    struct asn1_string_st* entry;  /* OCTET STRING */
    struct asn1_string_st* newrdn; /* OCTET STRING */
    int deleteoldrdn;              /* BOOLEAN */
} LDAP_MODIFYRDN_REQUEST;

/* CompareRequest ::= [APPLICATION 14] SEQUENCE { entry, ava } */
typedef struct ldap_compare_request_st
{
    struct asn1_string_st* entry; /* OCTET STRING */
    LDAP_ATTRIBUTE_VALUE_PAIR* ava;
} LDAP_COMPARE_REQUEST;

/* LDAPMessage ::= SEQUENCE { messageID, protocolOp CHOICE {...} } */
typedef struct ldap_message_st
{
    struct asn1_string_st* messageID; /* INTEGER (ENUMERATED accepted when decoding) */
    int protocolOp;                   /* LDAP_OP_* */
    union
    {
        void* ptr;
        LDAP_BIND_REQUEST* bindRequest;           /* 0 */
        LDAP_RESULT* result;                      /* 1, 5, 7, 9, 11, 13, 15 */
        int* unbindRequest;                       /* 2: ASN1_NULL */
        LDAP_SEARCH_REQUEST* searchRequest;       /* 3 */
        LDAP_ENTRY* entry;                        /* 4 (entry), 8 (add) */
        LDAP_MODIFY_REQUEST* modifyRequest;       /* 6 */
        struct asn1_string_st* deleteRequest;     /* 10: OCTET STRING, the DN */
        LDAP_MODIFYRDN_REQUEST* modifyRDNRequest; /* 12 */
        LDAP_COMPARE_REQUEST* compareRequest;     /* 14 */
        struct asn1_string_st* abandonRequest;    /* 16: INTEGER, the message ID */
    } body;
} LDAP_MESSAGE;

#define INET_LDAP_CODEC_DECLARE(X)                                                                 \
    INET_C_API X* X##_new(void);                                                                   \
    INET_C_API void X##_free(X* x);                                                                \
    INET_C_API int i2d_##X(const X* x, unsigned char** out);                                       \
    INET_C_API X* d2i_##X(X** x, const unsigned char** in, long length);

INET_LDAP_CODEC_DECLARE(LDAP_ATTRIBUTE_VALUE_PAIR)
INET_LDAP_CODEC_DECLARE(LDAP_ATTRIBUTES)
INET_LDAP_CODEC_DECLARE(LDAP_ENTRY)
INET_LDAP_CODEC_DECLARE(LDAP_SUBSTRING)
INET_LDAP_CODEC_DECLARE(LDAP_SUBSTRING_FILTER)
INET_LDAP_CODEC_DECLARE(LDAP_FILTER)
INET_LDAP_CODEC_DECLARE(LDAP_MODIFICATION)
INET_LDAP_CODEC_DECLARE(LDAP_RESULT)
INET_LDAP_CODEC_DECLARE(LDAP_BIND_REQUEST)
INET_LDAP_CODEC_DECLARE(LDAP_SEARCH_REQUEST)
INET_LDAP_CODEC_DECLARE(LDAP_MODIFY_REQUEST)
INET_LDAP_CODEC_DECLARE(LDAP_MODIFYRDN_REQUEST)
INET_LDAP_CODEC_DECLARE(LDAP_COMPARE_REQUEST)
INET_LDAP_CODEC_DECLARE(LDAP_MESSAGE)

#undef INET_LDAP_CODEC_DECLARE

/* A structure of the given kind with a fresh default body of the right type
 * (protocolOp 2: an ASN.1 NULL, 10: an empty OCTET STRING, 16: an INTEGER
 * without value). An unknown kind keeps the kind and gets no body. Null when
 * memory runs out. */
INET_C_API LDAP_SUBSTRING* LDAP_SUBSTRING_type_new(int kind);
INET_C_API LDAP_FILTER* LDAP_FILTER_type_new(int kind);
INET_C_API LDAP_MESSAGE* LDAP_MESSAGE_type_new(int protocolOp);
