// The context of a mail facade client's running operation: its callback,
// and what a login in two steps keeps between them. Main thread only;
// counted.
#pragma once

#include <inet/mailer/mailer.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>

namespace inet::mail
{

// The running operation's callback.
class ClientContext_Impl : public OReference
{
public:
    ClientContext_Impl(INetCoreMailerCallback pCallback, void* pData)
        : m_pCallback(pCallback), m_pData(pData)
    {
    }
    // Called before the final report: the result is complete then.
    virtual void complete() {}

    INetCoreMailerCallback m_pCallback;
    void* m_pData;
};

// A login in two steps: the password waits for the answer to the user name.
class LoginContext_Impl : public ClientContext_Impl
{
public:
    LoginContext_Impl(INetCoreMailerCallback pCallback, void* pData, const String& rPassword)
        : ClientContext_Impl(pCallback, pData), m_aPassword(rPassword)
    {
    }
    // The password, once: it is not kept after it goes out.
    String takePassword()
    {
        String aPassword = m_aPassword;
        m_aPassword = String();
        return aPassword;
    }

private:
    String m_aPassword;
};

} // namespace inet::mail
