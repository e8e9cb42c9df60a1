/*
 * Runs the news commands of one NNTP connection as a small state machine. A public method wraps
 * the caller's callback in a context and sends the first command together with a state; the reply
 * arrives in handleConnectionEvent(), which uses that state to report progress, finish, or send
 * the next command. Authentication and article overviews can take two commands, and their context
 * carries the password or the article range from the first to the second. The overview format
 * learned from the server is cached under m_aMutex and forgotten on a new open or when an idle
 * connection closes.
 */
#include "mailer/newsclient.hxx"

#include <inet/platform/charclass.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdlib>
#include <cstring>

namespace inet::nntp
{

namespace
{
// Tries every start position at which the part still fits. For "Xref:full" and ":full" these are 0
// to 4, with the match at 4. Adding nPart to i, rather than subtracting it from the length, avoids
// an unsigned wrap when the text is shorter than the part.
bool containsIgnoreCase(const String& rText, const char* pPart)
{
    const std::size_t nPart = std::strlen(pPart);
    for (StrLen i = 0; i + nPart <= rText.Len(); ++i)
    {
        std::size_t k = 0;
        while (k < nPart && sys::toLower(rText[StrLen(i + k)]) == sys::toLower(pPart[k]))
            ++k;
        if (k == nPart)
            return true;
    }
    return false;
}
} // namespace

// Turns one overview line into a message header by pairing names and fields by position. With the
// names "Subject:", "From:", ":bytes" and the fields "Hi", empty, "1234", it writes "Subject:Hi"
// and "Bytes:1234".
void OverviewContext_Impl::operator()(const String& rFormat, const String& rFields)
{
    // Only this line's fields: the last line's header goes, the document
    // stays.
    DmStream* pDoc = m_pMessage->GetDocumentStream();
    *m_pMessage = INetCoreNewsMessage();
    // The fresh message assigned above has lost the document stream of the caller, so the saved
    // pointer is put back.
    m_pMessage->SetDocumentStream(pDoc);
    // The previous line ended with complete(); the decoding has to begin again before this line's
    // first write.
    restart();
    const StrLen nParts = rFormat.GetTokenCount('\t');
    for (StrLen i = 0; i < nParts; ++i)
    {
        const String aName = rFormat.GetToken(i, '\t');
        const String aField = rFields.GetToken(i, '\t');
        // Skipping an empty field does not shift the others, because both lists are read with the
        // same index.
        if (aField.IsEmpty())
            continue;
        // The ":full" test comes first, because such a field already holds its own header name and
        // adding aName would double it. The entries ":bytes" and ":lines" begin with the colon and
        // so need a proper header name; any other name already ends in its colon and is simply put
        // in front.
        String aLine;
        if (containsIgnoreCase(aName, ":full"))
            aLine = aField; // the server sent name and value
        else if (aName.EqualsIgnoreCase(":bytes"))
            aLine = String("Bytes:") + aField;
        else if (aName.EqualsIgnoreCase(":lines"))
            aLine = String("Lines:") + aField;
        else
            aLine = aName + aField;
        aLine += "\r\n";
        m_xStream->Write(aLine.GetBuffer(), aLine.Len(), nullptr);
    }
    // The blank line marks the end of the header, as in a real message.
    m_xStream->Write("\r\n", 2, nullptr);
    complete();
}

OverviewFormatContext_Impl::~OverviewFormatContext_Impl()
{
    // The list stores untyped pointers and does not know their type, so the strings are deleted
    // here through a cast.
    for (std::size_t i = 0; i < m_aFormat.Count(); ++i)
        delete static_cast<String*>(m_aFormat.GetObject(i));
}

// Joins the names with tabs, the form in which OverviewContext_Impl splits them again: "Subject:"
// and "From:" become one string with a tab between. An empty list yields the default format, which
// the event handler relies on when the server doesn't know the command.
String OverviewFormatContext_Impl::getFormat() const
{
    if (m_aFormat.Count() == 0)
        return String(DefaultOverviewFormat);
    String aFormat;
    for (std::size_t i = 0; i < m_aFormat.Count(); ++i)
    {
        if (i)
            aFormat += '\t';
        aFormat += *static_cast<String*>(m_aFormat.GetObject(i));
    }
    return aFormat;
}

} // namespace inet::nntp

namespace inet::mail
{

NewsClient_Impl::NewsClient_Impl(ClientManager& rManager) : ClientBase_Impl(rManager) {}

// Returns a copy made under the lock, because events may replace the member while a caller still
// uses the result.
String NewsClient_Impl::getOverviewFormat() const
{
    OGuard aGuard(m_aMutex);
    return m_aOverviewFormat;
}

bool NewsClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    {
        OGuard aGuard(m_aMutex);
        // Tested before the format is reset, so an open attempted during a running operation can't
        // take away the format which that operation needs.
        if (m_aState.get() != StateIdle)
            return false;
        // A new connection may reach another server.
        m_aOverviewFormat = String();
    }
    return open(rHost, nPort, new ClientContext_Impl(pCallback, pData),
                &INetCoreNNTPConnection::SetTransferCallback);
}

bool NewsClient_Impl::isPostingAllowed() const
{
    ORef<INetCoreNNTPConnection> x = connection();
    return x && x->IsPostingAllowed();
}

unsigned long NewsClient_Impl::getTransferCount() const
{
    ORef<INetCoreNNTPConnection> x = connection();
    return x ? x->GetTransferCount() : 0;
}

bool NewsClient_Impl::closeConnection(INetCoreMailerCallback pCallback, void* pData)
{
    return close(SingleSent, pCallback, pData);
}

// SingleSent stands for commands whose first reply is also the last: the handler finishes the
// operation on it whatever the code.
bool NewsClient_Impl::setModeReader(INetCoreMailerCallback pCallback, void* pData)
{
    return start(SingleSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCoreNNTPConnection& c)
                 { return c.SetModeReader(&onConnectionEvent, this); });
}

// The methods ending in _Impl send one command and create no context. They rely on the one already
// in place, set either by compound() or by the step before.
bool NewsClient_Impl::loginUser_Impl(const String& rUser)
{
    return step(UserSent, [&](INetCoreNNTPConnection& c)
                { return c.AuthinfoUser(rUser, &onConnectionEvent, this); });
}

bool NewsClient_Impl::loginPass_Impl(const String& rPassword)
{
    // Uses SingleSent, as the reply to the password ends the login, whether it came as the second
    // step or alone.
    return step(SingleSent, [&](INetCoreNNTPConnection& c)
                { return c.AuthinfoPass(rPassword, &onConnectionEvent, this); });
}

bool NewsClient_Impl::getOverviewFormat_Impl(
    const ORef<nntp::OverviewFormatContext_Impl>& rxContext)
{
    return step(OverviewFormat,
                [&](INetCoreNNTPConnection& c) {
                    return c.GetArticleHeaderOverviewFormat(rxContext->m_aFormat,
                                                            &onConnectionEvent, this);
                });
}

bool NewsClient_Impl::getOverview_Impl(const ORef<nntp::OverviewContext_Impl>& rxContext)
{
    return step(OverviewLines,
                [&](INetCoreNNTPConnection& c)
                {
                    return c.GetArticleHeaderOverview(rxContext->m_nFirst, rxContext->m_nLast,
                                                      &onConnectionEvent, this);
                });
}

// Only the user name is sent now. The password waits in the context until the server answers 381,
// and is never sent if the server is content with the name.
bool NewsClient_Impl::authenticate(const String& rUser, const String& rPassword,
                                   INetCoreMailerCallback pCallback, void* pData)
{
    return compound(new LoginContext_Impl(pCallback, pData, rPassword),
                    [&] { return loginUser_Impl(rUser); });
}

bool NewsClient_Impl::authenticatePassword(const String& rPassword,
                                           INetCoreMailerCallback pCallback, void* pData)
{
    return compound(new ClientContext_Impl(pCallback, pData),
                    [&] { return loginPass_Impl(rPassword); });
}

// The list is passed on by reference. DataSent lets the handler report intermediate events before
// the final one.
bool NewsClient_Impl::getGroups(List& rGroups, INetCoreMailerCallback pCallback, void* pData)
{
    return start(DataSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCoreNNTPConnection& c)
                 { return c.GetGroupList(rGroups, &onConnectionEvent, this); });
}

bool NewsClient_Impl::getNewGroups(const DateTime& rSince, List& rGroups,
                                   INetCoreMailerCallback pCallback, void* pData)
{
    return start(DataSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCoreNNTPConnection& c)
                 { return c.GetNewGroupsList(rSince, rGroups, &onConnectionEvent, this); });
}

bool NewsClient_Impl::getNewNews(const String&, const DateTime&, List&, INetCoreMailerCallback,
                                 void*)
{
    return false;
}

bool NewsClient_Impl::selectGroup(INetCoreNNTPGroupListEntry& rGroup,
                                  INetCoreMailerCallback pCallback, void* pData)
{
    // Refused before a context is created, so nothing has to be undone and no command is sent.
    if (rGroup.m_aName.IsEmpty())
        return false;
    return start(SelectingGroup, new nntp::GroupContext_Impl(pCallback, pData, rGroup),
                 [&](INetCoreNNTPConnection& c)
                 { return c.SelectGroup(rGroup.m_aName, &onConnectionEvent, this); });
}

bool NewsClient_Impl::getArticleOverview(unsigned long nFirst, unsigned long nLast,
                                         INetCoreNewsMessage& rMessage,
                                         INetCoreMailerCallback pCallback, void* pData)
{
    // The format is asked for once and then reused. The first call sends two commands, format and
    // lines; a later one on the same connection sends only the second. The format context also
    // carries the message and range, so the handler can continue with it directly.
    if (getOverviewFormat().IsEmpty())
    {
        ORef<nntp::OverviewFormatContext_Impl> x =
            new nntp::OverviewFormatContext_Impl(pCallback, pData, rMessage, nFirst, nLast);
        return compound(x.get(), [&] { return getOverviewFormat_Impl(x); });
    }
    ORef<nntp::OverviewContext_Impl> x =
        new nntp::OverviewContext_Impl(pCallback, pData, rMessage, nFirst, nLast);
    return compound(x.get(), [&] { return getOverview_Impl(x); });
}

// A non-empty rMessageId takes priority and nNumber is then ignored. The received header goes to
// the context's stream, which decodes it into rMessage.
bool NewsClient_Impl::getArticleHead(unsigned long nNumber, const String& rMessageId,
                                     INetCoreNewsMessage& rMessage,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    auto* pContext = new nntp::DecoderContext_Impl(pCallback, pData, rMessage);
    return start(DataSent, pContext,
                 [&](INetCoreNNTPConnection& c)
                 {
                     return rMessageId.IsEmpty()
                                ? c.GetArticleHeader(nNumber, pContext->stream(),
                                                     &onConnectionEvent, this)
                                : c.GetArticleHeader(rMessageId, pContext->stream(),
                                                     &onConnectionEvent, this);
                 });
}

// Selects the article as getArticleHead() does, but retrieves all of it, body included.
bool NewsClient_Impl::getArticle(unsigned long nNumber, const String& rMessageId,
                                 INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                                 void* pData)
{
    auto* pContext = new nntp::DecoderContext_Impl(pCallback, pData, rMessage);
    return start(DataSent, pContext,
                 [&](INetCoreNNTPConnection& c)
                 {
                     return rMessageId.IsEmpty() ? c.RetrieveArticle(nNumber, pContext->stream(),
                                                                     &onConnectionEvent, this)
                                                 : c.RetrieveArticle(rMessageId, pContext->stream(),
                                                                     &onConnectionEvent, this);
                 });
}

bool NewsClient_Impl::postArticle(INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                                  void* pData)
{
    // Comes before any change to the message, so a call during another operation, or without
    // newsgroups, leaves it as it was.
    if (m_aState.get() != StateIdle || rMessage.GetNewsgroups().IsEmpty())
        return false;
    ClientManager* pManager = manager();
    // The manager is null once the mailer has detached this client; without it the headers can't
    // be completed, and nothing is posted.
    if (!pManager || !pManager->prepareMessage(rMessage))
        return false;
    // prepareMessage() has just ensured an X-Mailer value. News articles name their program in
    // X-Newsreader, so the value is moved there unless the application chose its own.
    if (rMessage.GetXNewsreader().IsEmpty())
        rMessage.SetXNewsreader(rMessage.GetXMailer());
    // Cleared only after the copy above; otherwise the article would name the program twice.
    rMessage.SetXMailer(String());
    // A message without a document has an empty body.
    if (DmStream* pDoc = rMessage.GetDocumentStream())
        pDoc->Seek(0);
    // Created once the headers are final and the document is rewound, because the connection reads
    // the article through this context's stream.
    auto* pContext = new nntp::EncoderContext_Impl(pCallback, pData, rMessage);
    return start(DataSent, pContext,
                 [&](INetCoreNNTPConnection& c)
                 { return c.PostArticle(pContext->m_aStream, &onConnectionEvent, this); });
}

// Continues or ends the operation according to nState, the state its command was sent with. Every
// path must either leave the operation open for further events, send a next command, or call
// finish(); otherwise the caller would wait forever.
void NewsClient_Impl::handleConnectionEvent(int nState, INetCoreNNTPConnection*, int nCode,
                                            String* pText)
{
    // This reference keeps the context alive for the whole event, even if finish() or a callback
    // lets go of it, so the pointers cast from it below stay valid.
    ORef<ClientContext_Impl> xContext = context();
    switch (nState)
    {
    case OverviewLines:
    {
        auto* pOverview = dynamic_cast<nntp::OverviewContext_Impl*>(xContext.get());
        if (nCode == -7 && pOverview && pText)
        {
            // With this code pText doesn't point to a String but to an overview entry passed
            // through the same parameter. It must not be read as text.
            auto* pEntry = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
            (*pOverview)(getOverviewFormat(), pEntry->m_aFields);
            // One line is not the end: the state remains OverviewLines so that further lines are
            // accepted, and finish() is left to the closing event. The message is already filled
            // when the callback runs.
            m_aState.set(OverviewLines);
            report(xContext, nCode, pText);
            return;
        }
        if (!progress(OverviewLines, nCode, pText))
            finish(nCode, pText);
        return;
    }
    case DataSent:
        if (!progress(DataSent, nCode, pText))
            finish(nCode, pText);
        return;
    case SelectingGroup:
        // The text of a 211 reply reads count, first, last, name. From "12 3 20 misc.test" the
        // entry gets 12, 3 and 20. More than three tokens are required, so a shorter text leaves
        // the entry unchanged.
        if (nCode == 211 && pText)
        {
            auto* pGroup = dynamic_cast<nntp::GroupContext_Impl*>(xContext.get());
            // Works on a copy, since finish() still passes the original text to the caller.
            // Leading blanks are removed because they would produce an empty first token and shift
            // the numbers.
            String aText(*pText);
            aText.EraseLeadingChars(' ');
            if (pGroup && aText.GetTokenCount(' ') > 3)
            {
                pGroup->m_pEntry->m_nCount =
                    std::uint32_t(std::strtoul(aText.GetToken(0, ' ').GetBuffer(), nullptr, 10));
                pGroup->m_pEntry->m_nFirst =
                    std::uint32_t(std::strtoul(aText.GetToken(1, ' ').GetBuffer(), nullptr, 10));
                pGroup->m_pEntry->m_nLast =
                    std::uint32_t(std::strtoul(aText.GetToken(2, ' ').GetBuffer(), nullptr, 10));
            }
        }
        finish(nCode, pText);
        return;
    case UserSent:
    {
        // Null if the context isn't that of a login; the operation then ends below, as there is no
        // password to send.
        auto* pLogin = dynamic_cast<LoginContext_Impl*>(xContext.get());
        if (nCode != 381 || !pLogin)
        {
            finish(nCode, pText); // 2xx: no password needed
            return;
        }
        // 381 asked for more: reporting it would read as a step still open.
        if (!loginPass_Impl(pLogin->takePassword()))
            finish(LINE_CLOSED, nullptr);
        return;
    }
    case OverviewFormat:
    {
        if (progress(OverviewFormat, nCode, pText))
            return;
        // A counted reference, as the same context goes on to the second command. Examples: 215
        // stores the format received and goes on, 500 goes on with the default, while 480 gives 4
        // when divided by 100 and ends the operation.
        ORef<nntp::OverviewFormatContext_Impl> xFormat(
            dynamic_cast<nntp::OverviewFormatContext_Impl*>(xContext.get()));
        // 502: not allowed. Another 5xx: the server may not know the
        // command, and the default format applies.
        if (nCode == 502 || !xFormat || (nCode / 100 != 2 && nCode / 100 != 5))
        {
            finish(nCode, pText);
            return;
        }
        {
            // Stored before the next command is sent, because every overview line that arrives is
            // split with this format. The lock is released before sending.
            OGuard aGuard(m_aMutex);
            m_aOverviewFormat = xFormat->getFormat();
        }
        // If the second command can't be sent, no event will follow for it, so the operation is
        // ended here and reported as a closed line.
        if (!getOverview_Impl(xFormat.get()))
            finish(LINE_CLOSED, nullptr);
        return;
    }
    case SingleSent:
        finish(nCode, pText);
        return;
    }
}

// The cached format belongs to the server behind the lost connection. Clearing it makes the next
// overview ask again.
void NewsClient_Impl::closedWhileIdle()
{
    OGuard aGuard(m_aMutex);
    m_aOverviewFormat = String();
}

} // namespace inet::mail
