// INetIMAPClient: the IMAP client interface as far as the response side
// needs it (the session facts that responses change and report). Counted
// (DmRefBase); every operation on the main thread.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>

namespace inet
{

class INET_API INetIMAPClient : public virtual DmRefBase
{
public:
    enum Capabilities : std::uint32_t
    {
        CAP_IMAP4 = 0x001,
        CAP_IMAP4REV1 = 0x002,
        CAP_ACL = 0x004,
        CAP_QUOTA = 0x008,
        CAP_LITERALPLUS = 0x010,
        CAP_IDLE = 0x020,
        CAP_MAILBOX_REFERRALS = 0x040,
        CAP_LOGIN_REFERRALS = 0x080,
        CAP_NAMESPACE = 0x100,
        CAP_UIDPLUS = 0x200
    };

    ~INetIMAPClient() override;

    virtual bool isAuthenticated() const = 0;
    virtual bool hasDeterminedCapabilities() const = 0;
    virtual Capabilities getCapabilities() const = 0;
    virtual const String& getSelectedMailbox() const = 0;
};

using INetIMAPClientRef = DmRef<INetIMAPClient>;

} // namespace inet
