#include "common.hxx"

#include <inet/platform/toolkit.hxx>

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace inet::tool
{

namespace
{
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool parseServerUrl(const std::string& rUrl, const char* pScheme, unsigned short nDefaultPort,
                    bool bNeedUser, const char* pTool, std::string& rUser, std::string& rHost,
                    unsigned short& rPort)
{
    const std::string aScheme = pScheme;
    if (rUrl.compare(0, aScheme.size(), aScheme) != 0)
        return false;
    std::string aRest = rUrl.substr(aScheme.size());
    if (!aRest.empty() && aRest.back() == '/')
        aRest.pop_back();
    size_t nAt = aRest.rfind('@');
    if (bNeedUser && (nAt == std::string::npos || nAt == 0))
        return false;
    std::string aUser = nAt == std::string::npos ? "" : aRest.substr(0, nAt);
    std::string aHostPort = nAt == std::string::npos ? aRest : aRest.substr(nAt + 1);
    if (aUser.find(':') != std::string::npos)
    {
        std::fprintf(stderr, "%s: no password in the URL; use INET_PASSWORD\n", pTool);
        return false;
    }
    rUser.clear();
    for (size_t i = 0; i < aUser.size(); ++i)
    {
        if (aUser[i] == '%' && i + 2 < aUser.size() && hexValue(aUser[i + 1]) >= 0 &&
            hexValue(aUser[i + 2]) >= 0)
        {
            rUser += char(hexValue(aUser[i + 1]) * 16 + hexValue(aUser[i + 2]));
            i += 2;
        }
        else
            rUser += aUser[i];
    }
    rPort = nDefaultPort;
    size_t nColon = aHostPort.rfind(':');
    if (nColon != std::string::npos)
    {
        long n = std::strtol(aHostPort.c_str() + nColon + 1, nullptr, 10);
        if (n <= 0 || n > 65535)
            return false;
        rPort = static_cast<unsigned short>(n);
        aHostPort.resize(nColon);
    }
    rHost = aHostPort;
    return !rHost.empty() && aHostPort.find('/') == std::string::npos;
}

bool readPassword(std::string& rPassword)
{
    if (const char* p = std::getenv("INET_PASSWORD"))
    {
        rPassword = p;
        return true;
    }
    std::FILE* pTty = std::fopen("/dev/tty", "r+");
    if (!pTty)
        return false;
    std::fputs("password: ", pTty);
    std::fflush(pTty);
    termios aOld{}, aNew{};
    bool bTerm = tcgetattr(fileno(pTty), &aOld) == 0;
    if (bTerm)
    {
        aNew = aOld;
        aNew.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(pTty), TCSAFLUSH, &aNew);
    }
    char aBuf[512];
    bool bOk = std::fgets(aBuf, sizeof aBuf, pTty) != nullptr;
    if (bTerm)
        tcsetattr(fileno(pTty), TCSAFLUSH, &aOld);
    std::fputs("\n", pTty);
    std::fclose(pTty);
    if (!bOk)
        return false;
    rPassword = aBuf;
    while (!rPassword.empty() && (rPassword.back() == '\n' || rPassword.back() == '\r'))
        rPassword.pop_back();
    std::memset(aBuf, 0, sizeof aBuf);
    return true;
}

bool waitForAnswer(const char* pTool, const char* pName, bool bStarted, bool& rDone,
                   unsigned long nTimeoutMs)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "%s: %s could not be started\n", pTool, pName);
        return false;
    }
    if (!Application::RunUntil([&] { return rDone; }, nTimeoutMs))
    {
        std::fprintf(stderr, "%s: no answer to %s\n", pTool, pName);
        return false;
    }
    rDone = false;
    return true;
}

} // namespace inet::tool
