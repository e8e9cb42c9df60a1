// inet::mail::NewsClient_Impl: the News group of the mail facade over one
// NNTP connection: group lists and selection, article overviews (the
// overview format is learnt once per connection, then XOVER), heads and
// articles into a news message, posting, AUTHINFO in two steps. Main thread
// only; counted.
#pragma once

#include "mailer/clientbase.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>

#include <memory>

namespace inet::nntp
{

class GroupContext_Impl : public mail::ClientContext_Impl
{
public:
    GroupContext_Impl(INetCoreMailerCallback pCallback, void* pData,
                      INetCoreNNTPGroupListEntry& rEntry)
        : ClientContext_Impl(pCallback, pData), m_pEntry(&rEntry)
    {
    }
    INetCoreNNTPGroupListEntry* m_pEntry;
};

// Parses received text into the caller's message.
class DecoderContext_Impl : public mail::ClientContext_Impl
{
public:
    DecoderContext_Impl(INetCoreMailerCallback pCallback, void* pData,
                        INetCoreNewsMessage& rMessage)
        : ClientContext_Impl(pCallback, pData), m_pMessage(&rMessage)
    {
        restart();
    }
    INetCoreMessageOStream& stream() { return *m_xStream; }
    // Deleting the stream completes the message (its last line, its body).
    void complete() override { m_xStream.reset(); }

protected:
    // A fresh stream for a new text.
    void restart()
    {
        m_xStream.reset(new INetCoreNewsMessageStream());
        m_xStream->SetTargetMessage(m_pMessage);
    }
    INetCoreNewsMessage* m_pMessage;
    std::unique_ptr<INetCoreNewsMessageStream> m_xStream;
};

// Generates the caller's message for posting.
class EncoderContext_Impl : public mail::ClientContext_Impl
{
public:
    EncoderContext_Impl(INetCoreMailerCallback pCallback, void* pData,
                        INetCoreNewsMessage& rMessage)
        : ClientContext_Impl(pCallback, pData)
    {
        m_aStream.SetSourceMessage(&rMessage);
    }
    INetCoreNewsMessageStream m_aStream;
};

class OverviewContext_Impl : public DecoderContext_Impl
{
public:
    OverviewContext_Impl(INetCoreMailerCallback pCallback, void* pData,
                         INetCoreNewsMessage& rMessage, unsigned long nFirst, unsigned long nLast)
        : DecoderContext_Impl(pCallback, pData, rMessage), m_nFirst(std::uint32_t(nFirst)),
          m_nLast(std::uint32_t(nLast))
    {
    }
    // One overview line (tab-separated fields in the order of the
    // tab-separated format) becomes the message's header; the message holds
    // only that line's fields afterwards.
    void operator()(const String& rFormat, const String& rFields);

    std::uint32_t m_nFirst;
    std::uint32_t m_nLast;
};

class OverviewFormatContext_Impl : public OverviewContext_Impl
{
public:
    using OverviewContext_Impl::OverviewContext_Impl;
    ~OverviewFormatContext_Impl() override;
    // The format lines joined by tabs; the default format without lines.
    String getFormat() const;

    List m_aFormat; // String*, owned
};

// Used when the server lists no overview format.
constexpr const char* DefaultOverviewFormat =
    "Subject:\tFrom:\tDate:\tMessage-ID:\tReferences:\tBytes:\tLines:";

} // namespace inet::nntp

namespace inet::mail
{

class NewsClient_Impl : public ClientBase_Impl<NewsClient_Impl, INetCoreNNTPConnection>
{
public:
    using ClientManager = SendingManagerBase<NewsClient_Impl>;

    // States besides idle, busy and opening.
    enum : int
    {
        SelectingGroup = 3,
        UserSent = 4,
        OverviewLines = 5,
        OverviewFormat = 6,
        SingleSent = 7, // MODE READER, AUTHINFO PASS, QUIT
        DataSent = 8    // lists, head, article, post
    };

    explicit NewsClient_Impl(ClientManager& rManager);

    bool openConnection(const String& rHost, unsigned short nPort, INetCoreMailerCallback pCallback,
                        void* pData);
    bool isPostingAllowed() const;
    unsigned long getTransferCount() const;
    bool closeConnection(INetCoreMailerCallback pCallback, void* pData);
    bool setModeReader(INetCoreMailerCallback pCallback, void* pData);
    bool authenticate(const String& rUser, const String& rPassword,
                      INetCoreMailerCallback pCallback, void* pData);
    bool authenticatePassword(const String& rPassword, INetCoreMailerCallback pCallback,
                              void* pData);
    bool getGroups(List& rGroups, INetCoreMailerCallback pCallback, void* pData);
    bool getNewGroups(const DateTime& rSince, List& rGroups, INetCoreMailerCallback pCallback,
                      void* pData);
    // Not offered: always false.
    bool getNewNews(const String& rGroups, const DateTime& rSince, List& rIds,
                    INetCoreMailerCallback pCallback, void* pData);
    bool selectGroup(INetCoreNNTPGroupListEntry& rGroup, INetCoreMailerCallback pCallback,
                     void* pData);
    bool getArticleOverview(unsigned long nFirst, unsigned long nLast,
                            INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                            void* pData);
    // By message id when it is not empty, else by number.
    bool getArticleHead(unsigned long nNumber, const String& rMessageId,
                        INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                        void* pData);
    bool getArticle(unsigned long nNumber, const String& rMessageId, INetCoreNewsMessage& rMessage,
                    INetCoreMailerCallback pCallback, void* pData);
    bool postArticle(INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback, void* pData);

    // The format learnt from the server (empty until the first overview).
    String getOverviewFormat() const;

protected:
    bool loginUser_Impl(const String& rUser);
    bool loginPass_Impl(const String& rPassword);
    bool getOverviewFormat_Impl(const ORef<nntp::OverviewFormatContext_Impl>& rxContext);
    bool getOverview_Impl(const ORef<nntp::OverviewContext_Impl>& rxContext);
    void handleConnectionEvent(int nState, INetCoreNNTPConnection* pConnection, int nCode,
                               String* pText) override;
    // The next connection may reach another server.
    void closedWhileIdle() override;

private:
    String m_aOverviewFormat;
};

} // namespace inet::mail
