/*
 * Checks a group of small, independent helpers: pointer containers with a cursor, callbacks bound
 * to an object, wildcard matching, URL splitting, character set names and per-library data slots.
 * The matching, URL and name tests are tables run through one loop, where a new case is a new row.
 * The container and callback tests are sequences in which each check depends on the state left by
 * the calls before it. The character set and data slot tests change process-wide state, so they
 * save the old value first and put it back at the end.
 */
#include <inet/platform/appdata.hxx>
#include <inet/platform/charset.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/link.hxx>
#include <inet/platform/urlobj.hxx>
#include <inet/platform/wildcard.hxx>

#include <gtest/gtest.h>

#include <string>

TEST(UtilContainer, InsertRemoveAndPositions)
{
    int a = 1, b = 2, c = 3, d = 4;
    inet::Container x;
    // The container gets the addresses of locals, so it must not try to free what it holds.
    x.Insert(&a);
    x.Insert(&c);
    // The order goes from a, c to a, b, c, and the insert at 0 then makes it d, a, b, c.
    x.Insert(&b, 1);
    x.Insert(&d, 0);
    ASSERT_EQ(x.Count(), 4u);
    EXPECT_EQ(x.GetObject(0), &d);
    EXPECT_EQ(x.GetObject(1), &a);
    EXPECT_EQ(x.GetObject(2), &b);
    EXPECT_EQ(x.GetObject(3), &c);
    // One past the last entry gives null and does not fail.
    EXPECT_EQ(x.GetObject(4), nullptr);
    EXPECT_EQ(x.GetPos(&b), 2u);
    EXPECT_EQ(x.GetPos(nullptr), inet::CONTAINER_ENTRY_NOTFOUND);
    // A plain 0 would fit both the position and the pointer overload, so the cast picks the
    // position.
    EXPECT_EQ(x.Remove(size_t(0)), &d);
    EXPECT_EQ(x.Remove(&c), &c);
    // The object is already gone, and removing it again gives null, as a position past the end
    // does.
    EXPECT_EQ(x.Remove(&c), nullptr);
    EXPECT_EQ(x.Remove(size_t(7)), nullptr);
    // Replace hands back the entry it displaced. Only a and b are left at this point, so that is
    // a.
    EXPECT_EQ(x.Replace(&d, 0), &a);
    EXPECT_EQ(x.GetObject(0), &d);
    x.Clear();
    EXPECT_EQ(x.Count(), 0u);
}

TEST(UtilList, CursorWalksAndSurvivesRemoval)
{
    int v[5] = {0, 1, 2, 3, 4};
    inet::List x;
    EXPECT_EQ(x.First(), nullptr);
    for (int& r : v)
        x.Insert(&r); // appends
    std::string aWalk;
    // Null marks the end of the walk, so a null entry stored in the list would end such a loop
    // early.
    for (void* p = x.First(); p; p = x.Next())
        aWalk += static_cast<char>('0' + *static_cast<int*>(p));
    EXPECT_EQ(aWalk, "01234");
    aWalk.clear();
    for (void* p = x.Last(); p; p = x.Prev())
        aWalk += static_cast<char>('0' + *static_cast<int*>(p));
    EXPECT_EQ(aWalk, "43210");

    // With the cursor on position 2 of 0 1 2 3 4, the removal leaves 0 1 3 4 and the cursor still
    // at 2, now on 3. Dropping the first entry then shifts 3 to position 1, and the cursor goes
    // with it.
    x.Seek(2);
    EXPECT_EQ(x.Remove(), &v[2]);
    EXPECT_EQ(x.GetCurObject(), &v[3]); // moves to the successor
    // The qualified name selects the removal by position, as opposed to the list's own Remove,
    // which works at the cursor.
    x.Container::Remove(size_t(0));     // before the cursor: it follows its object
    EXPECT_EQ(x.GetCurObject(), &v[3]);
    EXPECT_EQ(x.GetCurPos(), 1u);
    // The new entry takes the cursor's place and becomes current, which pushes 3 up to position 2.
    x.InsertAtCursor(&v[0]);
    EXPECT_EQ(x.GetCurObject(), &v[0]);
    EXPECT_EQ(x.GetObject(2), &v[3]);
    x.Last();
    // The last entry has no successor, so the cursor ends up on nothing.
    x.Remove();
    EXPECT_EQ(x.GetCurObject(), nullptr);
    EXPECT_EQ(x.GetCurPos(), inet::CONTAINER_ENTRY_NOTFOUND);
}

namespace
{
struct Target
{
    long nSum = 0;
    // The macro pair declares and defines a handler that takes an untyped pointer and returns a
    // long. The caller and the handler must agree on what the pointer refers to, here a long.
    DECL_LINK(Add);
    // An ordinary member with the same signature, bound without the macros.
    long Twice(void* p) { return 2 * *static_cast<long*>(p); }
};

IMPL_LINK(Target, Add, pArg)
{
    nSum += *static_cast<long*>(pArg);
    return nSum;
}
} // namespace

TEST(UtilLink, BindsCallsAndCompares)
{
    Target t, u;
    inet::Link a = LINK(&t, Target, Add);
    // The member is a template argument and the object a run-time one, so the target object must
    // outlive the link.
    inet::Link b = inet::MakeLink<Target, &Target::Twice>(&t);
    long n = 5;
    EXPECT_TRUE(a.IsSet());
    // The handler adds to the target's running sum, so the same call gives 5 and then 10. The
    // other link doubles its argument and leaves the sum alone.
    EXPECT_EQ(a.Call(&n), 5);
    EXPECT_EQ(a.Call(&n), 10);
    EXPECT_EQ(b.Call(&n), 10);
    EXPECT_EQ(a.GetInstance(), &t);
    // Links are equal when both the object and the handler match; the next two checks vary one of
    // these at a time.
    EXPECT_TRUE(a == LINK(&t, Target, Add));
    EXPECT_FALSE(a == LINK(&u, Target, Add));
    EXPECT_FALSE(a == b);
    inet::Link aEmpty;
    EXPECT_FALSE(aEmpty.IsSet());
    // An unset link may be called and gives 0, so callers need not test it first.
    EXPECT_EQ(aEmpty.Call(&n), 0);
}

TEST(UtilWildCard, Patterns)
{
    struct Case
    {
        const char* pPattern;
        // Null stands for the long text built below.
        const char* pText;
        bool bIgnoreCase;
        bool bMatch;
    };
    // A pattern has to cover the whole text, so host:80 does not match host:8080. A star may stand
    // for nothing, as in a*b with ab, while a question mark needs one character. In
    // *.example.com:* the first dot is literal, so the bare domain does not match.
    const Case aCases[] = {
        {"*", "", false, true},
        {"*", "anything", false, true},
        {"", "", false, true},
        {"", "x", false, false},
        {"abc", "abc", false, true},
        {"abc", "abcd", false, false},
        {"a?c", "abc", false, true},
        {"a?c", "ac", false, false},
        {"a*b", "ab", false, true},
        {"a*b", "axxxbxxb", false, true},
        {"a*b", "axxxbxxc", false, false},
        {"*.example.com:*", "www.example.com:80", false, true},
        {"*.example.com:*", "example.com:80", false, false},
        {"localhost:*", "localhost:8080", false, true},
        {"host:80", "host:8080", false, false},
        {"*:21", "ftp.host:21", false, true},
        {"Host", "host", false, false},
        {"Host", "host", true, true},
        {"*.EXAMPLE.*", "a.example.org", true, true},
        {"??", "a", false, false},
        {"*?", "a", false, true},
        {"**a**", "bab", false, true},
        {"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", nullptr, false, false},
    };
    const std::string aLongA(20000, 'a'); // backtracking matchers never finish on this
    for (const Case& r : aCases)
    {
        const char* pText = r.pText ? r.pText : aLongA.c_str();
        EXPECT_EQ(inet::WildCard(r.pPattern, r.bIgnoreCase).Matches(pText), r.bMatch)
            << r.pPattern << " ~ " << (r.pText ? r.pText : "a...a");
    }
    // The same long text has to succeed as well, so a matcher that gives up on long input would be
    // caught here.
    EXPECT_TRUE(inet::WildCard("*a*a*a*a*a*a*a*a*a*a*").Matches(aLongA.c_str()));
    // A null pattern does not match this text, and a null text is still matched by a lone star.
    EXPECT_FALSE(inet::WildCard(nullptr).Matches("x"));
    EXPECT_TRUE(inet::WildCard("*").Matches(nullptr));
}

TEST(UtilURL, EverySchemeParses)
{
    struct Case
    {
        const char* pURL;
        inet::INetProtocol eProt;
        const char* pScheme;
        const char* pUser;
        const char* pPass;
        const char* pHost;
        // 0 means that the URL names no port; the protocol's default is not filled in.
        unsigned short nPort;
        const char* pPath;
        const char* pQuery;
    };
    // The last @ ends the user part, so a@b@host gives user a@b. The brackets stay on an IPv6 host
    // and keep its colons apart from the port. The query starts at the first question mark, which
    // leaves cn?sub whole. Without the two slashes, as in mailto:, everything after the colon
    // becomes the path. The scheme is lowered, while the host keeps its case.
    const Case aCases[] = {
        {"ftp://user:pw@ftp.example.org:2121/pub/file.txt", inet::INetProtocol::Ftp, "ftp", "user",
         "pw", "ftp.example.org", 2121, "/pub/file.txt", ""},
        {"http://www.example.com/index.html?a=1&b=2#top", inet::INetProtocol::Http, "http", "", "",
         "www.example.com", 0, "/index.html", "a=1&b=2"},
        {"HTTPS://Secure.Example.com:8443", inet::INetProtocol::Https, "https", "", "",
         "Secure.Example.com", 8443, "", ""},
        {"news://news.example.net:119/", inet::INetProtocol::News, "news", "", "",
         "news.example.net", 119, "/", ""},
        {"imap://mail.example.net:143/", inet::INetProtocol::Imap, "imap", "", "",
         "mail.example.net", 143, "/", ""},
        {"pop3://pop.example.net:110/", inet::INetProtocol::Pop3, "pop3", "", "", "pop.example.net",
         110, "/", ""},
        {"out://smtp.example.net:25/", inet::INetProtocol::Out, "out", "", "", "smtp.example.net",
         25, "/", ""},
        {"smtp://relay/", inet::INetProtocol::Smtp, "smtp", "", "", "relay", 0, "/", ""},
        {"ldap://dir.example.net:389/o=Example?cn?sub", inet::INetProtocol::Ldap, "ldap", "", "",
         "dir.example.net", 389, "/o=Example", "cn?sub"},
        {"hbci://bank.example:3000/", inet::INetProtocol::Hbci, "hbci", "", "", "bank.example",
         3000, "/", ""},
        {"file:///tmp/x", inet::INetProtocol::File, "file", "", "", "", 0, "/tmp/x", ""},
        {"mailto:someone@example.org", inet::INetProtocol::Mailto, "mailto", "", "", "", 0,
         "someone@example.org", ""},
        {"news:comp.lang.c", inet::INetProtocol::News, "news", "", "", "", 0, "comp.lang.c", ""},
        {"http://[::1]:8080/v6", inet::INetProtocol::Http, "http", "", "", "[::1]", 8080, "/v6",
         ""},
        {"http://a@b@host/", inet::INetProtocol::Http, "http", "a@b", "", "host", 0, "/", ""},
        {"http://host:/p", inet::INetProtocol::Http, "http", "", "", "host", 0, "/p", ""},
        {"gopher://old.example/1", inet::INetProtocol::Generic, "gopher", "", "", "old.example", 0,
         "/1", ""},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(r.pURL);
        inet::INetURLObject a{inet::String(r.pURL)};
        // Ends the test at the first URL that does not parse, because the part checks below would
        // add nothing but noise.
        ASSERT_FALSE(a.HasError());
        EXPECT_EQ(a.GetProtocol(), r.eProt);
        EXPECT_EQ(a.GetScheme(), r.pScheme);
        EXPECT_EQ(a.GetUser(), r.pUser);
        EXPECT_EQ(a.GetPass(), r.pPass);
        EXPECT_EQ(a.GetHost(), r.pHost);
        EXPECT_EQ(a.GetPort(), r.nPort);
        EXPECT_EQ(a.GetPath(), r.pPath);
        EXPECT_EQ(a.GetQuery(), r.pQuery);
        // The text comes back as it was given, with its fragment and the original case of the
        // scheme.
        EXPECT_EQ(a.GetMainURL(), r.pURL);
    }
    EXPECT_EQ(inet::INetURLObject(inet::String("http://h/p#frag")).GetFragment(), "frag");
}

TEST(UtilURL, MalformedAndUnsafeTextIsRefused)
{
    // The rows break one rule each: a scheme must be present and start with a letter, a port must
    // be all digits and at most 65535, a bracketed host must be closed and followed by a port or
    // path, and spaces and control characters are refused. A line break in the path would end the
    // request line if the URL were sent over HTTP.
    const char* aBad[] = {
        "",
        "no scheme here",
        "www.example.com",
        "1http://host/",
        "http://host:99999/",
        "http://host:12a/",
        "http://ho st/",
        "http://host/a\r\nHost: evil",
        "http://host/\n",
        "http://host/\x7F",
        "http://[::1/",
        "http://[::1]x/",
    };
    for (const char* p : aBad)
    {
        inet::INetURLObject a{inet::String(p)};
        EXPECT_TRUE(a.HasError()) << p;
        EXPECT_EQ(a.GetProtocol(), inet::INetProtocol::NotValid) << p;
        EXPECT_TRUE(a.GetHost().IsEmpty()) << p;
    }
    inet::INetURLObject b;
    EXPECT_TRUE(b.HasError());
    // The good parse comes first so that the failing one has a host to clear; an object may be
    // reused after either outcome.
    EXPECT_TRUE(b.SetURL("http://ok/"));
    EXPECT_FALSE(b.SetURL("bad"));
    EXPECT_TRUE(b.GetHost().IsEmpty()); // a failed parse leaves nothing behind
}

TEST(UtilURL, DefaultPorts)
{
    struct Case
    {
        inet::INetProtocol e;
        unsigned short n;
    };
    // Protocols without a default in this table give 0, the same value GetPort uses for a URL
    // without a port.
    const Case aCases[] = {
        {inet::INetProtocol::Ftp, 21},     {inet::INetProtocol::Http, 80},
        {inet::INetProtocol::Https, 443},  {inet::INetProtocol::News, 119},
        {inet::INetProtocol::Imap, 143},   {inet::INetProtocol::Pop3, 110},
        {inet::INetProtocol::Out, 25},     {inet::INetProtocol::Smtp, 25},
        {inet::INetProtocol::Ldap, 389},   {inet::INetProtocol::Hbci, 0},
        {inet::INetProtocol::NotValid, 0}, {inet::INetProtocol::Generic, 0},
    };
    // A scoped enum has no stream output of its own, so the message prints its number.
    for (const Case& r : aCases)
        EXPECT_EQ(inet::INetURLObject::GetDefaultPort(r.e), r.n) << static_cast<int>(r.e);
    EXPECT_EQ(inet::INetURLObject::GetProtocolFromScheme("IMAP"), inet::INetProtocol::Imap);
    EXPECT_STREQ(inet::INetURLObject::GetSchemeName(inet::INetProtocol::Pop3), "pop3");
}

TEST(UtilCharSet, NamesAndSystemSet)
{
    struct Case
    {
        const char* pName;
        inet::CharSet e;
    };
    // Lookup ignores case and accepts aliases such as latin1, while the reverse direction gives a
    // single lower-case name.
    const Case aCases[] = {
        {"us-ascii", inet::CHARSET_ASCII},
        {"US-ASCII", inet::CHARSET_ASCII},
        {"ISO-8859-1", inet::CHARSET_ISO_8859_1},
        {"latin1", inet::CHARSET_ISO_8859_1},
        {"UTF-8", inet::CHARSET_UTF8},
        {"utf8", inet::CHARSET_UTF8},
        {"windows-1252", inet::CHARSET_WINDOWS_1252},
        {"koi8-r", inet::CHARSET_KOI8_R},
        {"x-unknown", inet::CHARSET_DONTKNOW},
        {"", inet::CHARSET_DONTKNOW},
    };
    for (const Case& r : aCases)
        EXPECT_EQ(inet::GetCharSetFromName(r.pName), r.e) << r.pName;
    EXPECT_EQ(inet::GetCharSetFromName(nullptr), inet::CHARSET_DONTKNOW);
    EXPECT_STREQ(inet::GetCharSetName(inet::CHARSET_UTF8), "utf-8");
    EXPECT_STREQ(inet::GetCharSetName(inet::CHARSET_ISO_8859_1), "iso-8859-1");
    EXPECT_STREQ(inet::GetCharSetName(inet::CHARSET_DONTKNOW), "");

    // The system set is already a concrete one, not the placeholder that refers to it.
    inet::CharSet eOld = inet::GetSystemCharSet();
    EXPECT_NE(eOld, inet::CHARSET_DONTKNOW);
    EXPECT_NE(eOld, inet::CHARSET_SYSTEM);
    inet::SetSystemCharSet(inet::CHARSET_UTF8);
    EXPECT_EQ(inet::GetSystemCharSet(), inet::CHARSET_UTF8);
    // The placeholder is looked up at the time of the call, so it follows the set chosen just
    // before.
    EXPECT_EQ(inet::ResolveCharSet(inet::CHARSET_SYSTEM), inet::CHARSET_UTF8);
    EXPECT_STREQ(inet::GetCharSetName(inet::CHARSET_SYSTEM), "utf-8");
    inet::SetSystemCharSet(inet::CHARSET_SYSTEM); // ignored
    EXPECT_EQ(inet::GetSystemCharSet(), inet::CHARSET_UTF8);
    // The setting is shared by the whole process. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached.
    inet::SetSystemCharSet(eOld);
}

TEST(UtilAppData, SlotsAreStableAndBounded)
{
    // The caller gets the address of the slot, not its content, so it can both read and fill it.
    void** p = inet::GetAppData(inet::SHL_INET);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inet::GetAppData(inet::SHL_INET), p);
    // Neighbouring ids must not share a slot.
    EXPECT_NE(inet::GetAppData(inet::SHL_INET - 1), p);
    int n = 0;
    // The slot will point to a local for a moment, so the old content has to go back before the
    // function returns.
    void* pOld = *p;
    *p = &n;
    EXPECT_EQ(*inet::GetAppData(inet::SHL_INET), &n);
    *p = pOld;
    // SHL_COUNT is the first id past the table; ids from there on give null.
    EXPECT_EQ(inet::GetAppData(inet::SHL_COUNT), nullptr);
    EXPECT_EQ(inet::GetAppData(0xFFFF), nullptr);
}
