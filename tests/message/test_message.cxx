// Message model: stored record, Date field, container operations, copies.
#include "msgtest.hxx"

#include <inet/message/message.hxx>
#include <message/boundaryrandom.hxx>

namespace
{

// Each field gets the tag followed by its own index, such as "r0" and "r1", so a field that is
// stored or loaded in the wrong place shows up as a wrong number.
void fillRFC822(INetCoreRFC822Message& r, const char* pTag)
{
    for (unsigned i = 0; i < INETCORE_MSG_RFC822_NUMHDR; ++i)
    {
        inet::String s(pTag);
        s.AppendNumber(i);
        r.SetField(i, s);
    }
}

TEST(MessageRecord, RoundTripsEveryClass)
{
    INetCoreNewsMessage aNews;
    fillRFC822(aNews, "r");
    for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
        aNews.SetMIMEField(i, inet::String("m") + inet::String::CreateFromNumber(long(i)));
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
        aNews.SetNewsField(i, inet::String("n") + inet::String::CreateFromNumber(long(i)));
    aNews.SetDocumentName("doc");
    aNews.SetDocumentSize(1234);
    // Sets only the number, with no child attached, so that the loaded count can be told from the
    // real list below.
    aNews.SetChildCount(3);

    inet::DmMemoryStream aStrm;
    ASSERT_TRUE(aNews << aStrm);
    // The record was written through the same stream, so it has to be rewound before it is read.
    aStrm.Seek(0);
    INetCoreNewsMessage aBack;
    // Set before loading to show that the record neither carries this field nor clears it. The
    // source has a different value here, from the loop over the news fields.
    aBack.SetBytes("kept");
    ASSERT_TRUE(aBack >> aStrm);
    EXPECT_EQ(aBack.GetDocumentName(), "doc");
    EXPECT_EQ(aBack.GetDocumentSize(), 1234u);
    EXPECT_EQ(aBack.GetChildCount(), 3u);
    EXPECT_EQ(aBack.GetAttachedChildCount(), 0u);
    EXPECT_EQ(aBack.GetChild(0), nullptr); // the loaded count is no child list
    for (unsigned i = 0; i < INETCORE_MSG_RFC822_NUMHDR; ++i)
        EXPECT_EQ(aBack.GetField(i), aNews.GetField(i)) << i;
    for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
        EXPECT_EQ(aBack.GetMIMEField(i), aNews.GetMIMEField(i)) << i;
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
    {
        if (i != INETCORE_MSG_NEWS_BYTES)
        {
            EXPECT_EQ(aBack.GetNewsField(i), aNews.GetNewsField(i)) << i;
        }
    }
    EXPECT_EQ(aBack.GetBytes(), "kept"); // never stored

    // The lower classes read their own part of the same layout.
    INetCoreMessage aBase;
    INetCoreRFC822Message a822;
    INetCoreMIMEMessage aMime;
    // The casts give the braced list one element type. Empty messages are written and read back
    // through the base type here.
    for (INetCoreMessage* p :
         {&aBase, static_cast<INetCoreMessage*>(&a822), static_cast<INetCoreMessage*>(&aMime)})
    {
        inet::DmMemoryStream s;
        ASSERT_TRUE(*p << s);
        s.Seek(0);
        ASSERT_TRUE(*p >> s);
    }
    inet::DmMemoryStream s822;
    fillRFC822(a822, "x");
    ASSERT_TRUE(a822 << s822);
    s822.Seek(0);
    INetCoreRFC822Message a822Back;
    ASSERT_TRUE(a822Back >> s822);
    // Field 17 is X-Priority and field 4 the encoding, so the tag "x" gives "x17" and "x4".
    EXPECT_EQ(a822Back.GetXPriority(), "x17");
    EXPECT_EQ(a822Back.GetEncoding(), "x4");
}

TEST(MessageRecord, VersionZeroKeepsTheLaterFields)
{
    // Base block and RFC 822 block without magic: name, size, 17 strings.
    inet::DmMemoryStream aStrm;
    aStrm << inet::String("old") << std::uint32_t(7);
    // The two skipped fields are absent from this older layout. The number in each value is the
    // field's index and not its place in the record, which is why the 17th and last string reads
    // "v18".
    for (unsigned i = 0; i < INETCORE_MSG_RFC822_NUMHDR; ++i)
        if (i != INETCORE_MSG_RFC822_ENCODING && i != INETCORE_MSG_RFC822_X_PRIORITY)
            aStrm << (inet::String("v") + inet::String::CreateFromNumber(long(i)));
    aStrm.Seek(0);
    INetCoreRFC822Message aMsg;
    // Set in advance, because the old record has nothing for these two fields and loading must
    // leave them alone.
    aMsg.SetEncoding("enc");
    aMsg.SetXPriority("3");
    ASSERT_TRUE(aMsg >> aStrm);
    EXPECT_EQ(aMsg.GetDocumentName(), "old");
    EXPECT_EQ(aMsg.GetDocumentSize(), 7u);
    EXPECT_EQ(aMsg.GetEncoding(), "enc");
    EXPECT_EQ(aMsg.GetXPriority(), "3");
    EXPECT_EQ(aMsg.GetBCC(), "v0");
    EXPECT_EQ(aMsg.GetReturnReceiptTo(), "v18");
}

TEST(MessageRecord, TruncatedRecordFailsAndChangesNothing)
{
    INetCoreMIMEMessage aMsg;
    fillRFC822(aMsg, "a");
    aMsg.SetContentType("text/plain");
    inet::DmMemoryStream aFull;
    ASSERT_TRUE(aMsg << aFull);
    // Cuts near the start, a little later and just before the last byte. In the last case nearly
    // everything has been read when the failure comes, so the target may only be changed after the
    // whole record is in.
    for (size_t nCut : {size_t(3), size_t(20), aFull.GetSize() - 1})
    {
        inet::DmMemoryStream aCut(aFull.GetData(), nCut);
        INetCoreMIMEMessage aTarget;
        aTarget.SetSubject("before");
        aTarget.SetContentType("x/y");
        EXPECT_FALSE(aTarget >> aCut) << nCut;
        EXPECT_EQ(aTarget.GetSubject(), "before");
        EXPECT_EQ(aTarget.GetContentType(), "x/y");
        EXPECT_EQ(aTarget.GetChildCount(), 0u);
    }
}

TEST(MessageCopy, DeepCopiesFieldsButNotLinks)
{
    inet::DmMemoryStream aDoc;
    INetCoreMIMEMessage aParent, aMsg;
    aParent.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
    aMsg.SetContentType("text/plain");
    aMsg.SetSubject("s");
    aMsg.SetDocumentName("n");
    aMsg.SetDocumentSize(5);
    // Stream and parent are set so that the checks below can show they are not copied; field
    // values, document name and size are.
    aMsg.SetDocumentStream(&aDoc);
    ASSERT_TRUE(aParent.AttachChild(aMsg));
    INetCoreMIMEMessage aCopy(aMsg);
    EXPECT_EQ(aCopy.GetSubject(), "s");
    EXPECT_EQ(aCopy.GetContentType(), "text/plain");
    EXPECT_EQ(aCopy.GetDocumentName(), "n");
    EXPECT_EQ(aCopy.GetDocumentSize(), 5u);
    EXPECT_EQ(aCopy.GetDocumentStream(), nullptr);
    EXPECT_EQ(aCopy.GetParent(), nullptr);
    INetCoreMIMEMessage aAssigned;
    // Assigning a container takes over its boundary but none of its children. A child has one
    // parent, so two lists could not both hold it.
    aAssigned = aParent;
    EXPECT_EQ(aAssigned.GetAttachedChildCount(), 0u);
    EXPECT_EQ(aAssigned.GetBoundary(), aParent.GetBoundary());
    // A change to the original after copying must not reach the copy.
    aMsg.SetSubject("changed");
    EXPECT_EQ(aCopy.GetSubject(), "s");
}

TEST(DateField, Generates)
{
    INetCoreRFC822Message aMsg;
    inet::String aOut("unchanged");
    EXPECT_TRUE(aMsg.GenerateDateField(inet::Date(1, 2, 2000), inet::Time(8, 5, 9), aOut));
    EXPECT_EQ(aOut, "Tue, 01 Feb 2000 08:05:09 GMT");
    EXPECT_TRUE(aMsg.GenerateDateField(inet::Date(31, 12, 1999), inet::Time(23, 59, 59), aOut));
    EXPECT_EQ(aOut, "Fri, 31 Dec 1999 23:59:59 GMT");
    // Reset so that the last check can tell whether a refused date (30 February) or time (hour 24)
    // still wrote to the output.
    aOut = "unchanged";
    EXPECT_FALSE(aMsg.GenerateDateField(inet::Date(30, 2, 2000), inet::Time(1, 0, 0), aOut));
    EXPECT_FALSE(aMsg.GenerateDateField(inet::Date(1, 1, 2000), inet::Time(24, 0, 0), aOut));
    EXPECT_EQ(aOut, "unchanged");
}

// Results are in UTC, so the offset is subtracted: 10:05:09 +0200 gives 08:05:09. This may change
// the day: 1 February 01:00 +0200 is 31 January 23:00, and 31 December 22:30 -0200 falls into the
// next year. A zone name such as CEST is accepted but shifts nothing, and missing seconds count as
// 0.
TEST(DateField, ParsesTable)
{
    const struct
    {
        const char* pText;
        bool bOk;
        // Expected values in UTC; they are not looked at when bOk is false.
        unsigned nDay, nMonth, nYear, h, m, s;
    } kCases[] = {
        {"Tue, 01 Feb 2000 10:05:09 +0200", true, 1, 2, 2000, 8, 5, 9},
        {"Tue, 01 Feb 2000 08:05:09 GMT", true, 1, 2, 2000, 8, 5, 9},
        {"01 Feb 2000 01:00:00 +0200", true, 31, 1, 2000, 23, 0, 0},
        {"Mon, 31 Dec 2001 22:30:00 -0200", true, 1, 1, 2002, 0, 30, 0},
        {"  Tue,   1   Feb   2000   08:05  -0130", true, 1, 2, 2000, 9, 35, 0},
        {"Tue, 1 feb 2000 08:05:09", true, 1, 2, 2000, 8, 5, 9},
        {"Tue Feb  1 08:05:09 2000", true, 1, 2, 2000, 8, 5, 9},
        {"Tue Feb  1 08:05:09 GMT 2000", true, 1, 2, 2000, 8, 5, 9},
        {"Tue Feb  1 08:05:09 CEST 2000", true, 1, 2, 2000, 8, 5, 9},
        {"Tue, 01 Feb 2000 10:05:09 +02:00", true, 1, 2, 2000, 8, 5, 9},
        {"Tue, 01 Feb 2000 06:35:09 -01:30", true, 1, 2, 2000, 8, 5, 9},
        {"Tue, 01 Feb 2000 10:05:09 +02:60", false, 0, 0, 0, 0, 0, 0},
        {"Tue, 01 Feb 2000 10:05:09 +2:00", false, 0, 0, 0, 0, 0, 0},
        {"Tue Feb  1 08:05:09 GMT", false, 0, 0, 0, 0, 0, 0},
        {"1 Jan 2000 00:00:00 +0000", true, 1, 1, 2000, 0, 0, 0},
        {"29 Feb 2001 10:00:00 GMT", false, 0, 0, 0, 0, 0, 0},
        {"01 Foo 2000 10:00:00 GMT", false, 0, 0, 0, 0, 0, 0},
        {"01 Feb 2000 24:00:00 GMT", false, 0, 0, 0, 0, 0, 0},
        {"01 Feb 2000 10:60:00 GMT", false, 0, 0, 0, 0, 0, 0},
        {"01 Feb 99999999999999999999 10:00:00", false, 0, 0, 0, 0, 0, 0},
        {"0000000000000000000001 Feb 2000 10:00:00", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
        {"nonsense", false, 0, 0, 0, 0, 0, 0},
        {"Tue, 01 Feb", false, 0, 0, 0, 0, 0, 0},
    };
    INetCoreRFC822Message aMsg;
    for (const auto& c : kCases)
    {
        inet::Date aDate(1, 1, 1970);
        inet::Time aTime(0, 0, 0);
        EXPECT_EQ(aMsg.ParseDateField(c.pText, aDate, aTime), c.bOk) << c.pText;
        if (!c.bOk)
            continue;
        EXPECT_EQ(aDate.GetDay(), c.nDay) << c.pText;
        EXPECT_EQ(aDate.GetMonth(), c.nMonth) << c.pText;
        EXPECT_EQ(aDate.GetYear(), c.nYear) << c.pText;
        EXPECT_EQ(aTime.GetHour(), c.h) << c.pText;
        EXPECT_EQ(aTime.GetMin(), c.m) << c.pText;
        EXPECT_EQ(aTime.GetSec(), c.s) << c.pText;
    }
}

TEST(DateField, TwoDigitYearsStayWithinFiftyYears)
{
    INetCoreRFC822Message aMsg;
    // Taken from the clock, so the expected window moves along with the current year.
    const unsigned nNow = inet::Date().GetYear();
    for (unsigned yy : {0u, 1u, 49u, 50u, 75u, 99u})
    {
        char aText[64];
        std::snprintf(aText, sizeof aText, "01 Jan %02u 12:00:00 GMT", yy);
        inet::Date aDate;
        inet::Time aTime;
        ASSERT_TRUE(aMsg.ParseDateField(aText, aDate, aTime)) << aText;
        EXPECT_EQ(aDate.GetYear() % 100, yy);
        // In 2030, for example, 75 has to become 2075, 45 years ahead, because 1975 would be 55
        // years back. The casts to long matter: an unsigned difference would wrap for past years.
        EXPECT_LE(long(aDate.GetYear()) - long(nNow), 50) << aText;
        EXPECT_GE(long(aDate.GetYear()) - long(nNow), -50) << aText;
    }
}

TEST(DateField, DigitsOnlyIsAnOffsetFromNow)
{
    INetCoreRFC822Message aMsg;
    inet::Date aDate(1, 1, 1970);
    inet::Time aTime(0, 0, 0);
    // Taken before the call, so the parsed time is at least 3600 seconds later, give or take
    // rounding. The ten seconds on either side leave room for a slow run.
    inet::DateTime aBefore = inet::DateTime::NowUTC();
    ASSERT_TRUE(aMsg.ParseDateField("3600", aDate, aTime));
    inet::DateTime aGot(aDate, aTime);
    long long nDiff = aGot.GetSecFromUTC1970() - aBefore.GetSecFromUTC1970();
    EXPECT_GE(nDiff, 3590);
    EXPECT_LE(nDiff, 3610);
    // Digits followed by letters are not taken as an offset.
    EXPECT_FALSE(aMsg.ParseDateField("12ab", aDate, aTime));
}

TEST(Container, EnableAttachChildOnce)
{
    INetCoreMIMEMessage aMsg;
    ASSERT_TRUE(aMsg.EnableAttachChild(INETCORE_MSG_MULTIPART_ALTERNATIVE));
    const inet::String aType = aMsg.GetContentType();
    const inet::String aBoundary = aMsg.GetBoundary();
    EXPECT_EQ(aType, "multipart/alternative; boundary=\"" + aBoundary + "\"");
    // A result of 0 means that the boundary begins with this prefix. It has 18 characters and at
    // least 16 random digits follow.
    EXPECT_EQ(aBoundary.Search("------------=_4D48"), 0);
    EXPECT_GE(aBoundary.Len(), 18 + 16);
    EXPECT_EQ(aMsg.GetMIMEVersion(), "1.0");
    EXPECT_EQ(aMsg.GetContentTransferEncoding(), "7bit");
    // A second call is refused even for another type, and leaves type and boundary as they were;
    // parts may already depend on them.
    EXPECT_FALSE(aMsg.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
    EXPECT_EQ(aMsg.GetContentType(), aType);
    EXPECT_EQ(aMsg.GetBoundary(), aBoundary);

    INetCoreMIMEMessage aOther;
    aOther.EnableAttachChild(INETCORE_MSG_MULTIPART_ALTERNATIVE);
    EXPECT_NE(aOther.GetBoundary(), aBoundary);

    INetCoreMIMEMessage aRfc;
    ASSERT_TRUE(aRfc.EnableAttachChild(INETCORE_MSG_MESSAGE_RFC822));
    EXPECT_EQ(aRfc.GetContentType(), "message/rfc822");
    EXPECT_TRUE(aRfc.GetBoundary().IsEmpty());
    INetCoreMIMEMessage aOdd;
    // A value outside the enumeration is treated as multipart/mixed.
    aOdd.EnableAttachChild(INetCoreMessageContainerType(42));
    EXPECT_EQ(aOdd.GetContentType().Search("multipart/mixed;"), 0);
}

TEST(Container, AttachChildRefusesCyclesAndUntypedChildren)
{
    INetCoreMIMEMessage aRoot, aMid, aLeaf, aUntyped, aPlain;
    aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
    aMid.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
    aLeaf.SetContentType("text/plain");
    EXPECT_FALSE(aPlain.AttachChild(aLeaf)); // not a container
    // Refused because the child has no content type.
    EXPECT_FALSE(aRoot.AttachChild(aUntyped));
    EXPECT_FALSE(aRoot.AttachChild(aRoot));
    ASSERT_TRUE(aRoot.AttachChild(aMid));
    ASSERT_TRUE(aMid.AttachChild(aLeaf));
    EXPECT_FALSE(aMid.AttachChild(aRoot)); // an ancestor
    EXPECT_EQ(aMid.GetParent(), &aRoot);
    EXPECT_EQ(aRoot.GetChildCount(), 1u);
    EXPECT_EQ(aRoot.GetChild(0), &aMid);
    // An index past the end gives a null pointer.
    EXPECT_EQ(aRoot.GetChild(1), nullptr);
}

// A child belongs to one container: attaching it a second time (to another
// container or the same) is refused, so no cycle can be made through a
// second parent (generating one would never end).
TEST(Container, AChildHasOneParent)
{
    INetCoreMIMEMessage aX, aY, aW;
    for (INetCoreMIMEMessage* p : {&aX, &aY, &aW})
        ASSERT_TRUE(p->EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
    ASSERT_TRUE(aX.AttachChild(aY));
    EXPECT_FALSE(aW.AttachChild(aY));
    EXPECT_FALSE(aX.AttachChild(aY));
    EXPECT_EQ(aY.GetParent(), &aX);
    EXPECT_FALSE(aY.AttachChild(aX)); // X is Y's parent
    // Now W holds X and X holds Y. The next attempt would close a ring over two levels, so looking
    // at the direct parent alone would not be enough.
    ASSERT_TRUE(aW.AttachChild(aX));
    EXPECT_FALSE(aY.AttachChild(aW)); // W is Y's grandparent
    EXPECT_EQ(aW.GetAttachedChildCount(), 1u);
    EXPECT_EQ(aY.GetAttachedChildCount(), 0u);

    // A part taken out of a stored body only remembers where it came from;
    // it may be attached once, and is not parsed into while attached.
    INetCoreMIMEMessage aStored, aPart, aOther;
    inet::DmMemoryStream aDoc, aPartDoc;
    const std::string aText = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n"
                              "--b--\r\n";
    msgtest::parse(aStored, aDoc, aText);
    aPart.SetDocumentStream(&aPartDoc);
    ASSERT_TRUE(aStored.DetachChild(0, aPart));
    // This parent link only records the origin. It does not count as attached, so the part can
    // still go into another container, and its parent then changes.
    EXPECT_EQ(aPart.GetParent(), &aStored);
    ASSERT_TRUE(aOther.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
    ASSERT_TRUE(aOther.AttachChild(aPart));
    EXPECT_EQ(aPart.GetParent(), &aOther);
    // Refused because the part now belongs to aOther; detaching into it again would overwrite a
    // message that is in use there.
    EXPECT_FALSE(aStored.DetachChild(0, aPart));
    EXPECT_EQ(aPart.GetParent(), &aOther);
}

// The 16 hex digits after the prefix of a boundary.
unsigned long long randomField(const inet::String& rBoundary)
{
    std::string s(rBoundary.GetBuffer());
    EXPECT_EQ(s.compare(0, 18, "------------=_4D48"), 0) << s;
    // The digits begin right after the 18 characters of the prefix. stoull throws if no hex digit
    // stands there, which fails the test.
    return std::stoull(s.substr(18, 16), nullptr, 16);
}

TEST(Container, BoundariesCarry64RandomBits)
{
    // Every one of the 64 bits differs between some two of many boundaries
    // (an address, a clock or a counter would leave the high bits alone).
    const int kCount = 256;
    unsigned long long nFirst = 0, nChanged = 0;
    for (int i = 0; i < kCount; ++i)
    {
        INetCoreMIMEMessage aMsg;
        ASSERT_TRUE(aMsg.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
        const unsigned long long n = randomField(aMsg.GetBoundary());
        if (i == 0)
            nFirst = n;
        // A bit is set here once any boundary differs from the first in that place. With fair
        // random bits, the chance that one of them stays equal in all 255 comparisons is 1 in 2 to
        // the 255th, so a failure is not bad luck.
        nChanged |= n ^ nFirst;
    }
    EXPECT_EQ(nChanged, ~0ull);
}

// Stands in for the random source and reports failure without touching the buffer.
bool noRandom(void*, std::size_t)
{
    return false;
}

TEST(Container, NoRandomSourceMakesNoBoundary)
{
    // The source is shared by all messages, so it is replaced only for the length of this test.
    inet::message::setRandomSource(&noRandom);
    INetCoreMIMEMessage aMsg;
    // Given a type beforehand, so that the checks can show the refused call did not change it.
    aMsg.SetContentType("text/plain");
    EXPECT_FALSE(aMsg.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
    EXPECT_EQ(aMsg.GetContentType(), "text/plain");
    EXPECT_TRUE(aMsg.GetBoundary().IsEmpty());
    INetCoreMIMEMessage aRfc;
    EXPECT_TRUE(aRfc.EnableAttachChild(INETCORE_MSG_MESSAGE_RFC822)); // needs no boundary

    // A multipart message with children and no boundary cannot be generated.
    INetCoreMIMEMessage aMixed, aChild;
    // Setting the type by hand makes the message a container without giving it a boundary, so the
    // lack is only met when it is generated.
    aMixed.SetContentType("multipart/mixed");
    aChild.SetContentType("text/plain");
    ASSERT_TRUE(aMixed.AttachChild(aChild));
    INetCoreMIMEMessageStream* pStrm = aMixed.CreateMessageStream();
    pStrm->SetSourceMessage(&aMixed);
    int r = 0;
    const std::string aText = msgtest::readAll(*pStrm, 4096, &r);
    // CreateMessageStream hands the stream over to its caller, who has to delete it.
    delete pStrm;
    inet::message::setRandomSource(nullptr);
    EXPECT_EQ(r, INETCORESTREAM_STATUS_ERROR);
    // An empty line would mark the end of the header, so its absence means that generation stopped
    // before the body.
    EXPECT_EQ(aText.find("\r\n\r\n"), std::string::npos) << aText; // no body went out
}

} // namespace
