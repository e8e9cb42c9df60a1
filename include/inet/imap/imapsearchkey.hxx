// IMAP search keys: a tree of keys that writes itself into a SEARCH command
// as command stream arguments.
//
// Plain values, one thread at a time. A key owns the keys and sets handed to
// its constructor. appendCommandArguments writes the key and its children;
// it returns false, and the caller refuses the command, when a key cannot be
// sent as given: a value outside its enumeration, an invalid date, a keyword
// that is not an atom, an empty set or list, a missing child, or a stream
// that refused an argument.
#pragma once

#include <inet/export.hxx>
#include <inet/imap/imapargument.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>

namespace inet
{
class INetIMAPCommandStream;

// The base of every search key: a key writes itself, and its children, as the
// arguments of a SEARCH command.
class INET_API INetIMAPSearchKey
{
public:
    virtual ~INetIMAPSearchKey();
    virtual bool appendCommandArguments(INetIMAPCommandStream& rStream) const = 0;
};

// Keys in order: the top level of a SEARCH command, or the inside of a
// parenthesised list key.
class INET_API INetIMAPSearchKeyList : public INetIMAPOwningList<INetIMAPSearchKey>
{
public:
    INetIMAPSearchKeyList() = default;
    explicit INetIMAPSearchKeyList(INetIMAPSearchKey* pKey) { Insert(pKey); }
    // Each key in order; false when one of them cannot be written.
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const;
};

// A key of one keyword and no value: ALL, the flag keys and their negations,
// NEW, OLD and RECENT.
class INET_API INetIMAPSimpleSearchKey : public INetIMAPSearchKey
{
public:
    enum Criterium : std::uint32_t
    {
        ALL = 0,
        ANSWERED,
        DELETED,
        DRAFT,
        FLAGGED,
        NEW,
        OLD,
        RECENT,
        SEEN,
        UNANSWERED,
        UNDELETED,
        UNDRAFT,
        UNFLAGGED,
        UNSEEN
    };
    explicit INetIMAPSimpleSearchKey(Criterium e) : m_eCriterium(e) {}
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    Criterium m_eCriterium;
};

// The keyword, then the text as an atom, quoted string or literal.
class INET_API INetIMAPTextSearchKey : public INetIMAPSearchKey
{
public:
    enum Property : std::uint32_t
    {
        BCC = 0,
        BODY,
        CC,
        FROM,
        SUBJECT,
        TEXT,
        TO
    };
    INetIMAPTextSearchKey(Property e, const String& rText) : m_eProperty(e), m_aText(rText) {}
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    Property m_eProperty;
    String m_aText;
};

// "LARGER 1000" or "SMALLER 1000".
class INET_API INetIMAPRFC822SizeSearchKey : public INetIMAPSearchKey
{
public:
    enum Conditional : std::uint32_t
    {
        LARGER = 0,
        SMALLER
    };
    INetIMAPRFC822SizeSearchKey(Conditional e, std::uint32_t nSize)
        : m_eConditional(e), m_nSize(nSize)
    {
    }
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    Conditional m_eConditional;
    std::uint32_t m_nSize;
};

// "SINCE 5-Jan-2000": the day without a leading zero, the English month
// abbreviation, the year in four digits. The date must be valid.
class INET_API INetIMAPDateSearchKey : public INetIMAPSearchKey
{
public:
    enum Conditional : std::uint32_t
    {
        BEFORE = 0,
        ON,
        SENTBEFORE,
        SENTON,
        SENTSINCE,
        SINCE
    };
    INetIMAPDateSearchKey(Conditional e, const Date& rDate) : m_eConditional(e), m_aDate(rDate) {}
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    Conditional m_eConditional;
    Date m_aDate;
};

// "KEYWORD $Junk": the keyword unquoted, so it must be an atom.
class INET_API INetIMAPKeywordSearchKey : public INetIMAPSearchKey
{
public:
    enum Conditional : std::uint32_t
    {
        KEYWORD = 0,
        UNKEYWORD
    };
    INetIMAPKeywordSearchKey(Conditional e, const String& rKeyword)
        : m_eConditional(e), m_aKeyword(rKeyword)
    {
    }
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    Conditional m_eConditional;
    String m_aKeyword;
};

// "HEADER", then the field name and the value, each an atom, quoted string
// or literal.
class INET_API INetIMAPHeaderSearchKey : public INetIMAPSearchKey
{
public:
    INetIMAPHeaderSearchKey(const String& rField, const String& rValue)
        : m_aField(rField), m_aValue(rValue)
    {
    }
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    String m_aField;
    String m_aValue;
};

// A message number set ("1:3,5"); owns the set.
class INET_API INetIMAPSetSearchKey : public INetIMAPSearchKey
{
public:
    explicit INetIMAPSetSearchKey(INetIMAPMessageNumberSet* pSet) : m_pSet(pSet) {}
    ~INetIMAPSetSearchKey() override;
    INetIMAPSetSearchKey(const INetIMAPSetSearchKey&) = delete;
    INetIMAPSetSearchKey& operator=(const INetIMAPSetSearchKey&) = delete;
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    INetIMAPMessageNumberSet* m_pSet;
};

// "(k1 k2 ...)"; starts with one key, more may be inserted into getKeys().
class INET_API INetIMAPListSearchKey : public INetIMAPSearchKey
{
public:
    explicit INetIMAPListSearchKey(INetIMAPSearchKey* pKey) { m_aKeys.Insert(pKey); }
    INetIMAPSearchKeyList& getKeys() { return m_aKeys; }
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    INetIMAPSearchKeyList m_aKeys;
};

// "NOT key"; owns the key.
class INET_API INetIMAPNegationSearchKey : public INetIMAPSearchKey
{
public:
    explicit INetIMAPNegationSearchKey(INetIMAPSearchKey* pKey) : m_pKey(pKey) {}
    ~INetIMAPNegationSearchKey() override;
    INetIMAPNegationSearchKey(const INetIMAPNegationSearchKey&) = delete;
    INetIMAPNegationSearchKey& operator=(const INetIMAPNegationSearchKey&) = delete;
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    INetIMAPSearchKey* m_pKey;
};

// "OR left right"; owns both keys.
class INET_API INetIMAPDisjunctionSearchKey : public INetIMAPSearchKey
{
public:
    INetIMAPDisjunctionSearchKey(INetIMAPSearchKey* pLeft, INetIMAPSearchKey* pRight)
        : m_pLeft(pLeft), m_pRight(pRight)
    {
    }
    ~INetIMAPDisjunctionSearchKey() override;
    INetIMAPDisjunctionSearchKey(const INetIMAPDisjunctionSearchKey&) = delete;
    INetIMAPDisjunctionSearchKey& operator=(const INetIMAPDisjunctionSearchKey&) = delete;
    bool appendCommandArguments(INetIMAPCommandStream& rStream) const override;

private:
    INetIMAPSearchKey* m_pLeft;
    INetIMAPSearchKey* m_pRight;
};

} // namespace inet
