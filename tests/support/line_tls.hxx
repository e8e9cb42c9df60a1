// A fixture for a line-protocol connection (SMTP, POP3, NNTP) over TLS: the
// configuration, whose certificate path a test may set and TearDown clears,
// the recorder, and the connection, made afresh for each open.
#pragma once

#include "support/line_recorder.hxx"

#include <inet/config/config.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

namespace inet::test
{

template <class Connection> class LineTlsTest : public ::testing::Test
{
protected:
    using Recorder = LineRecorder<Connection>;

    void SetUp() override { ASSERT_TRUE(INetConfig::getOrCreate(m_xConfig)); }
    void TearDown() override
    {
        if (m_x.is())
            m_x->Destroy();
        m_xConfig->setSecureSocketCertificatePath("");
    }
    // A new connection in eMode (the last one destroyed) and an empty
    // recorder; the caller sets the rest before it opens.
    Connection& fresh(TlsMode eMode)
    {
        if (m_x.is())
            m_x->Destroy();
        m_x = new Connection();
        m_x->SetTLS(eMode);
        m_r = Recorder();
        return *m_x;
    }
    // Opens the connection made by fresh(); its final code.
    int run(const char* pHost, unsigned short nPort)
    {
        return m_r.run([&] { return m_x->Open(pHost, nPort, &Recorder::onCommand, &m_r); });
    }
    int open(const char* pHost, unsigned short nPort, TlsMode eMode)
    {
        fresh(eMode);
        return run(pHost, nPort);
    }

    INetConfigRef m_xConfig;
    Recorder m_r;
    ORef<Connection> m_x;
};

} // namespace inet::test
