/*
 * Gives the subcommands their shared ground: option parsing, standard output with error tracking,
 * server addresses, password lookup, the -v log and meter, and the wait for a server's answer. A
 * command typically reads its arguments, parses the server text into a Server, and then calls
 * LineRun::await() after each request, which runs the event loop until the answer, the idle limit
 * or a connection event. Failures are printed where they are found, while the return value carries
 * the exit code or a plain false. The first write error on standard output is kept in one variable
 * that the output functions share and that LineRun consults too.
 */
#include "common.hxx"

#include <inet/config/config.hxx>
#include <inet/platform/system.hxx>
#include <inet/platform/toolkit.hxx>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace inet::tool
{

// Repeats the ExitCode enum of command.hxx in words; the two have to be changed together.
const char* const kExitCodesHelp = "exit codes:\n"
                                   "  0  success\n"
                                   "  1  other failure (a file that cannot be read)\n"
                                   "  2  usage error (bad arguments, options or URL)\n"
                                   "  3  cannot resolve the host or name\n"
                                   "  4  cannot connect to the server\n"
                                   "  5  the server refused the login\n"
                                   "  6  the server refused the command\n"
                                   "  7  partial success (some recipients refused)\n"
                                   "  8  timed out\n"
                                   "  9  write error (standard output or a file)\n"
                                   "  10 protocol error (unreadable reply, connection closed)\n";

// Describes what takeCommonOption() accepts. Commands put it into their own help text, so it ends
// with a line break and keeps their column layout.
const char* const kCommonOptionsHelp =
    "  -v, --verbose          the dialogue with the server on standard error\n"
    "                         (passwords shown as ****)\n"
    "  -s, --silent           no progress meter\n"
    "  --netrc                take the login from ~/.netrc (machine, login, password)\n"
    "  --netrc-file FILE      take the login from FILE\n"
    "  --connect-timeout SEC  give up when resolving and connecting take longer than\n"
    "                         SEC seconds (default 30); enforced by the tool\n"
    "  --timeout SEC          give up when the server sends nothing for SEC seconds\n"
    "                         (default 60); enforced by the tool, which then drops\n"
    "                         the connection\n"
    "  --starttls             TLS on the plaintext port (STARTTLS, STLS); a server\n"
    "                         that does not agree ends the session (smtps://,\n"
    "                         pop3s://, nntps:// speak TLS from the first byte)\n"
    "  --cacert FILE          trust the certificates in FILE (or folder) instead of\n"
    "                         the system's\n"
    "  --insecure             no check of the server's certificate and name\n"
    "  -h, --help             this text\n";

namespace
{

// Taken from the steady clock, so a change of the system time neither fires nor delays a timeout.
// Only differences between two values mean anything.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// First errno met on standard output, 0 while all is well. It is never reset, so later writes are
// dropped and the end of the run still knows the first cause.
int g_nOutErrno = 0;

// The upper bound of one day keeps the result at 86,400,000 ms or less, which fits a 32-bit
// unsigned long. rMs is left alone on failure.
bool takeSeconds(const char* pText, unsigned long& rMs)
{
    unsigned long long n = 0;
    if (!parseNumber(pText, 1, 86400, n))
        return false;
    rMs = static_cast<unsigned long>(n * 1000);
    return true;
}

// Takes a va_list so that error() and usageError() can share it; each of them starts and ends its
// own list.
void vmessage(const char* pTool, const char* pFormat, va_list aArgs)
{
    std::fprintf(stderr, "%s: ", pTool);
    std::vfprintf(stderr, pFormat, aArgs);
    std::fputc('\n', stderr);
}

} // namespace

// Returns 1 when argv[i] was a common option, 0 when it is not one and the command should look at
// it, and -1 after a printed error. For an option with a value, i is left on the value, and the
// caller's loop steps past it.
int takeCommonOption(int argc, char** argv, int& i, Options& r, const char* pTool)
{
    const std::string a = argv[i];
    if (a == "-v" || a == "--verbose")
        r.bVerbose = true;
    else if (a == "-s" || a == "--silent")
        r.bSilent = true;
    else if (a == "--netrc")
        r.bNetrc = true;
    else if (a == "--starttls")
        r.bStartTls = true;
    else if (a == "--insecure" || a == "-k")
        r.bInsecure = true;
    else if (a == "--cacert")
    {
        if (i + 1 >= argc)
        {
            error(pTool, "%s needs a value", a.c_str());
            return -1;
        }
        r.aCaCert = argv[++i];
    }
    else if (a == "--netrc-file" || a == "--connect-timeout" || a == "--timeout")
    {
        if (i + 1 >= argc)
        {
            error(pTool, "%s needs a value", a.c_str());
            return -1;
        }
        const char* v = argv[++i];
        if (a == "--netrc-file")
        {
            // Naming a file switches the netrc lookup on, so --netrc need not be given as well.
            r.bNetrc = true;
            r.aNetrcFile = v;
        }
        else if (!takeSeconds(v, a == "--timeout" ? r.nTimeoutMs : r.nConnectTimeoutMs))
        {
            error(pTool, "%s wants whole seconds from 1 to 86400, not '%s'", a.c_str(), v);
            return -1;
        }
    }
    else
        return 0;
    return 1;
}

// Looks at every argument after argv[0], including the values of other options, so --help wins
// even where the rest of the line is wrong.
bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
            return true;
    return false;
}

// Returns nothing when the command should go on, otherwise the exit code to end with. The optional
// is needed because 0 is a real result too: help was printed and the run is over.
std::optional<int> readArguments(int argc, char** argv, int nFirst, const char* pTool,
                                 void (*pHelp)(), Options& rOptions,
                                 const std::function<int(int&)>& rTake)
{
    if (pHelp && wantsHelp(argc, argv))
    {
        pHelp();
        return kExitOk;
    }
    for (int i = nFirst; i < argc; ++i)
    {
        // The common options come first, so a command cannot give one of them another meaning.
        // Only what they leave over reaches rTake.
        int r = takeCommonOption(argc, argv, i, rOptions, pTool);
        if (r < 0)
            return kExitUsage;
        if (r > 0)
            continue;
        if (int nExit = rTake(i))
            return nExit;
    }
    return std::nullopt;
}

// Value of one hexadecimal digit in either case, or -1 for any other character; parseUrl() uses
// the -1 to spot a percent sign that starts no escape.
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

void error(const char* pTool, const char* pFormat, ...)
{
    va_list aArgs;
    va_start(aArgs, pFormat);
    vmessage(pTool, pFormat, aArgs);
    va_end(aArgs);
}

// Returns kExitUsage, so that callers can print and leave in one statement.
int usageError(const char* pTool, const char* pFormat, ...)
{
    va_list aArgs;
    va_start(aArgs, pFormat);
    vmessage(pTool, pFormat, aArgs);
    va_end(aArgs);
    std::fprintf(stderr, "(see %s --help)\n", pTool);
    return kExitUsage;
}

// ---------------------------------------------------------------- output

bool out(const char* pData, std::size_t nLen)
{
    // After the first failure nothing more is written, so the output does not go on with a gap in
    // it.
    if (g_nOutErrno)
        return false;
    errno = 0;
    if (nLen && std::fwrite(pData, 1, nLen, stdout) != nLen)
    {
        // fwrite need not set errno, hence the reset above and EIO as the fallback; a stored 0
        // would look like success.
        g_nOutErrno = errno ? errno : EIO;
        return false;
    }
    return true;
}

// Formats into the stack buffer first. A text of 1024 bytes or more, such as a help page, is
// formatted a second time into a string of the size that vsnprintf reported.
void outf(const char* pFormat, ...)
{
    char aBuf[1024];
    va_list aArgs;
    va_start(aArgs, pFormat);
    int n = std::vsnprintf(aBuf, sizeof aBuf, pFormat, aArgs);
    va_end(aArgs);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof aBuf)
    {
        out(aBuf, static_cast<std::size_t>(n));
        return;
    }
    // One byte more than the text, for the terminating NUL that vsnprintf writes; out() below is
    // given the length without it.
    std::string aLong(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used the argument list up, so it has to be started anew.
    va_start(aArgs, pFormat);
    std::vsnprintf(&aLong[0], aLong.size(), pFormat, aArgs);
    va_end(aArgs);
    out(aLong.data(), static_cast<std::size_t>(n));
}

// A successful fwrite may only have filled the buffer, so an error such as a full disk can first
// show up here.
bool flushOut()
{
    if (g_nOutErrno)
        return false;
    errno = 0;
    if (std::fflush(stdout) != 0)
        g_nOutErrno = errno ? errno : EIO;
    return !g_nOutErrno;
}

// Lets a command end with the proper code: 0 when everything is written, otherwise kExitWrite
// after a message with the kept cause.
int flushOrReport(const char* pTool)
{
    if (flushOut())
        return 0;
    error(pTool, "cannot write standard output: %s", std::strerror(outputError()));
    return kExitWrite;
}

int outputError()
{
    return g_nOutErrno;
}

// For the very end of the run, as standard output is closed afterwards. It returns an errno value,
// not an exit code. The flush, the stream's error flag and fclose are checked in turn, and the
// first cause found is kept.
int finishOutput()
{
    flushOut();
    if (std::ferror(stdout) && !g_nOutErrno)
        g_nOutErrno = EIO;
    errno = 0;
    if (std::fclose(stdout) != 0 && !g_nOutErrno)
        g_nOutErrno = errno ? errno : EIO;
    return g_nOutErrno;
}

// ---------------------------------------------------------------- URLs

std::string Server::name() const
{
    // A host with a colon is an IPv6 address and gets its brackets back, since parseUrl() stored
    // it without them: "::1" with port 25 gives "[::1]:25".
    std::string aName = aHost.find(':') != std::string::npos ? "[" + aHost + "]" : aHost;
    return aName + ":" + std::to_string(nPort);
}

// Digits only: no sign, blank or empty text. rValue is written on success alone, so a caller's
// default survives a bad input.
bool parseNumber(const char* pText, unsigned long long nMin, unsigned long long nMax,
                 unsigned long long& rValue)
{
    if (!pText || !*pText)
        return false;
    unsigned long long n = 0;
    for (const char* p = pText; *p; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so a long row of digits stops early and does not wrap around.
        // With a maximum of 65535, "65536" passes 6553 and fails at the last digit.
        if (n > nMax)
            return false;
    }
    if (n < nMin)
        return false;
    rValue = n;
    return true;
}

namespace
{

// The port as written after the host ("" when none), for the range check
// INetURLObject leaves to its caller (it reads ":0" as no port).
std::string writtenPort(const std::string& rText)
{
    // Without "//" the answer is empty even for "host:25", so callers must pass a text with a
    // scheme.
    size_t nStart = rText.find("//");
    if (nStart == std::string::npos)
        return "";
    nStart += 2;
    size_t nEnd = rText.find_first_of("/?#", nStart);
    std::string aAuth = rText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
    size_t nAt = aAuth.rfind('@');
    if (nAt != std::string::npos)
        aAuth.erase(0, nAt + 1);
    size_t nColon = aAuth.rfind(':');
    if (nColon == std::string::npos || aAuth.find(']', nColon) != std::string::npos)
        return "";
    return aAuth.substr(nColon + 1);
}

std::string schemeList(std::initializer_list<INetProtocol> aSchemes)
{
    std::string a;
    for (INetProtocol e : aSchemes)
        a += std::string(a.empty() ? "" : " or ") + INetURLObject::GetSchemeName(e) + "://";
    return a;
}

} // namespace

bool parseUrl(const std::string& rText, std::initializer_list<INetProtocol> aSchemes, bool bPath,
              Server& rServer, std::string& rError)
{
    INetURLObject aUrl;
    if (rText.find("://") == std::string::npos || !aUrl.SetURL(String(rText.c_str())))
    {
        // A bad port can be what made SetURL() fail, so it is tested first in order to name the
        // real cause and not just call the whole text no URL.
        std::string aPort = writtenPort(rText);
        unsigned long long n = 0;
        if (!aPort.empty() && !parseNumber(aPort.c_str(), 1, 65535, n))
            rError = "port '" + aPort + "' in '" + rText + "' is not a number from 1 to 65535";
        else
            rError = "'" + rText + "' is not a URL " + schemeList(aSchemes) + "[USER@]HOST[:PORT]/";
        return false;
    }
    bool bKnown = false;
    for (INetProtocol e : aSchemes)
        bKnown = bKnown || aUrl.GetProtocol() == e;
    if (!bKnown)
    {
        rError = "unknown scheme '" + std::string(aUrl.GetScheme().GetBuffer()) + "' in '" + rText +
                 "' (use " + schemeList(aSchemes) + ")";
        return false;
    }
    std::string aPort = writtenPort(rText);
    unsigned long long nPort = 0;
    // The range starts at 1, so nPort stays 0 only when no port was written; the default further
    // down depends on that.
    if (!aPort.empty() && !parseNumber(aPort.c_str(), 1, 65535, nPort))
    {
        rError = "port '" + aPort + "' in '" + rText + "' is not a number from 1 to 65535";
        return false;
    }
    // Works on the text as typed, not on the parsed URL, so that "user:@" with its empty password
    // is noticed as well.
    std::string aAuth = rText.substr(rText.find("://") + 3);
    aAuth = aAuth.substr(0, aAuth.find_first_of("/?#"));
    size_t nAt = aAuth.rfind('@');
    // "user:password@" and "user:@" alike.
    if (nAt != std::string::npos && aAuth.substr(0, nAt).find(':') != std::string::npos)
    {
        rError = "no password in a URL (it would show in the process list): use INET_PASSWORD, "
                 "--netrc or the prompt";
        return false;
    }
    // The raw text is searched too, because a bare "?" or "#" at the end leaves the parsed part
    // empty.
    if (!aUrl.GetQuery().IsEmpty() || rText.find('?') != std::string::npos ||
        !aUrl.GetFragment().IsEmpty() || rText.find('#') != std::string::npos)
    {
        rError = "'" + rText + "': a query or fragment is not used here";
        return false;
    }
    std::string aPath(aUrl.GetPath().GetBuffer(), aUrl.GetPath().Len());
    if (!bPath && !aPath.empty() && aPath != "/")
    {
        rError = "'" + rText + "': the path " + aPath + " is not used by this command";
        return false;
    }
    std::string aHost(aUrl.GetHost().GetBuffer(), aUrl.GetHost().Len());
    // Stored without brackets: "[::1]" becomes "::1". Server::name() adds them again for display.
    if (aHost.size() >= 2 && aHost.front() == '[' && aHost.back() == ']')
        aHost = aHost.substr(1, aHost.size() - 2);
    if (aHost.empty())
    {
        rError = "'" + rText + "' names no host";
        return false;
    }
    std::string aRaw(aUrl.GetUser().GetBuffer(), aUrl.GetUser().Len()), aUser;
    for (size_t i = 0; i < aRaw.size(); ++i)
    {
        // Decodes %XX by hand: "joe%40x" gives "joe@x", since 4 * 16 + 0 is 64. A percent sign
        // without two hexadecimal digits after it stays as it is.
        if (aRaw[i] == '%' && i + 2 < aRaw.size() && hexValue(aRaw[i + 1]) >= 0 &&
            hexValue(aRaw[i + 2]) >= 0)
        {
            aUser += char(hexValue(aRaw[i + 1]) * 16 + hexValue(aRaw[i + 2]));
            i += 2;
        }
        else
            aUser += aRaw[i];
    }
    // Must follow the decoding, as "%0D%0A" looks harmless before it. A line break in the name
    // could otherwise end a command line of the protocol early.
    for (unsigned char c : aUser)
        if (c < 0x20 || c == 0x7F)
        {
            rError = "the user name in '" + rText + "' holds a control character";
            return false;
        }
    // rServer is filled only now, after all checks, so a failed call leaves it unchanged.
    rServer.aUser = aUser;
    rServer.aHost = aHost;
    rServer.nPort = nPort ? static_cast<unsigned short>(nPort)
                          : INetURLObject::GetDefaultPort(aUrl.GetProtocol());
    rServer.aPath = aPath;
    return true;
}

bool parseHostPort(const std::string& rText, INetProtocol eScheme, Server& rServer,
                   std::string& rError)
{
    const std::string aScheme = std::string(INetURLObject::GetSchemeName(eScheme)) + "://";
    // A text with a scheme goes straight to parseUrl(), and its messages then fit what the user
    // typed.
    if (rText.find("://") != std::string::npos)
        return parseUrl(rText, {eScheme}, false, rServer, rError);
    if (rText.find_first_of("/?#@") != std::string::npos)
    {
        rError = "'" + rText + "' is not HOST[:PORT]";
        return false;
    }
    // A bare IPv6 address ("::1") has more than one colon and no port.
    std::string aText = rText;
    // "::1" becomes "[::1]", while "host:25" with its single colon and "[::1]:25" with its bracket
    // stay as they are. An IPv6 address with a port therefore needs brackets from the user.
    if (std::count(aText.begin(), aText.end(), ':') > 1 && aText[0] != '[')
        aText = "[" + aText + "]";
    // parseUrl() would quote a scheme in its message that the user never typed, so the error is
    // worded again from rText.
    if (!parseUrl(aScheme + aText, {eScheme}, false, rServer, rError))
    {
        if (rError.find("port") == std::string::npos)
            rError = "'" + rText + "' is not HOST[:PORT]";
        else
            rError = "port in '" + rText + "' is not a number from 1 to 65535";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- passwords

namespace
{

// Netrc words: blank-separated, or a double-quoted string with \" \\ \n \t.
std::vector<std::string> netrcWords(const std::string& r)
{
    std::vector<std::string> a;
    size_t i = 0, n = r.size();
    while (i < n)
    {
        // strchr also finds the terminating NUL, so a NUL byte in the file counts as a blank, here
        // and in the unquoted case below.
        while (i < n && std::strchr(" \t\r\n", r[i]))
            ++i;
        if (i >= n)
            break;
        std::string w;
        // Quotes matter only at the start of a word; later ones are ordinary characters. A missing
        // closing quote makes the word run to the end of the text.
        if (r[i] == '"')
        {
            for (++i; i < n && r[i] != '"'; ++i)
            {
                if (r[i] == '\\' && i + 1 < n)
                {
                    ++i;
                    // An escape other than n, t or r stands for the character itself, which covers
                    // both the quote and the backslash.
                    w += r[i] == 'n' ? '\n' : r[i] == 't' ? '\t' : r[i] == 'r' ? '\r' : r[i];
                }
                else
                    w += r[i];
            }
            ++i;
        }
        else
        {
            while (i < n && !std::strchr(" \t\r\n", r[i]))
                w += r[i++];
        }
        // Macro bodies are free text and could hold words such as "machine", so they are skipped
        // and not split. Without an empty line after it, the macro takes the rest of the file.
        if (w == "macdef")
        {
            // A macro runs to the next empty line.
            size_t e = r.find("\n\n", i);
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        a.push_back(w);
    }
    return a;
}

// Compares letters without regard to case and looks up nothing: a short name does not match its
// full one. The casts are needed because tolower is undefined for negative char values.
bool sameHost(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Appends to rText, so callers pass an empty string. A read error returns false, but what was read
// before it stays in rText.
bool readWholeFile(const std::string& rPath, std::string& rText)
{
    std::FILE* f = std::fopen(rPath.c_str(), "rb");
    if (!f)
        return false;
    char aBuf[4096];
    size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, f)) > 0)
        rText.append(aBuf, n);
    bool bOk = !std::ferror(f);
    std::fclose(f);
    return bOk;
}

// The first entry of machine rHost (or "default") with a password whose
// login is rUser when both are set; an empty rUser takes the entry's login.
bool netrcLookup(const std::string& rText, const std::string& rHost, std::string& rUser,
                 std::string& rPassword)
{
    // Quotes are gone after this split, so the loop below works on plain words.
    std::vector<std::string> a = netrcWords(rText);
    for (size_t i = 0; i < a.size();)
    {
        bool bMatch;
        if (a[i] == "machine" && i + 1 < a.size())
        {
            bMatch = sameHost(a[i + 1], rHost);
            i += 2;
        }
        else if (a[i] == "default")
        {
            // "default" fits any host, so entries after it count only when it has no password or
            // another login.
            bMatch = true;
            ++i;
        }
        else
        {
            ++i;
            continue;
        }
        std::string aLogin, aPassword;
        bool bHasPassword = false;
        // Collects one entry, up to the next "machine" or "default". Values are skipped together
        // with their keyword, so a password spelled "default" does not end the entry.
        while (i < a.size() && a[i] != "machine" && a[i] != "default")
        {
            if (i + 1 < a.size() && a[i] == "login")
                aLogin = a[i + 1];
            else if (i + 1 < a.size() && a[i] == "password")
            {
                aPassword = a[i + 1];
                bHasPassword = true;
            }
            else if (i + 1 < a.size() && a[i] == "account")
                ;
            else
            {
                // An unknown word is passed over alone, so what follows it is still looked at as a
                // keyword.
                ++i;
                continue;
            }
            i += 2;
        }
        // i already stands at the next entry, so continue is enough to try that one. An entry
        // without a login fits any user.
        if (!bMatch || !bHasPassword || (!rUser.empty() && !aLogin.empty() && aLogin != rUser))
            continue;
        if (rUser.empty())
            rUser = aLogin;
        rPassword = aPassword;
        return true;
    }
    return false;
}

} // namespace

// Tries INET_PASSWORD, then the netrc file if asked for, then a prompt on the terminal. Each false
// return has printed its reason. The netrc step may fill in rServer.aUser when it was empty, so
// callers should read the user name only afterwards.
bool getPassword(const Options& rOptions, const char* pTool, Server& rServer,
                 std::string& rPassword)
{
    // A variable that is set wins even when its value is empty, and the user name is not touched.
    if (const char* p = std::getenv("INET_PASSWORD"))
    {
        rPassword = p;
        return true;
    }
    if (rOptions.bNetrc)
    {
        std::string aPath = rOptions.aNetrcFile;
        if (aPath.empty())
        {
            const char* pHome = std::getenv("HOME");
            aPath = std::string(pHome ? pHome : "") + "/.netrc";
        }
        std::string aText;
        if (!readWholeFile(aPath, aText))
        {
            // Only a file named by the user has to be readable. A missing ~/.netrc goes on to the
            // prompt without a word.
            if (!rOptions.aNetrcFile.empty())
            {
                error(pTool, "cannot read %s: %s", aPath.c_str(), std::strerror(errno));
                return false;
            }
        }
        else if (netrcLookup(aText, rServer.aHost, rServer.aUser, rPassword))
            return true;
    }
    if (rServer.aUser.empty())
    {
        error(pTool, "no user: put one in the URL (USER@HOST) or in the netrc file");
        return false;
    }
    // Opens the terminal itself, because standard input may be carrying the message.
    std::FILE* pTty = std::fopen("/dev/tty", "r+");
    if (!pTty)
    {
        error(pTool,
              "no password for %s on %s: set INET_PASSWORD, use --netrc, or run on a "
              "terminal",
              rServer.aUser.c_str(), rServer.aHost.c_str());
        return false;
    }
    std::fprintf(pTty, "password for %s on %s: ", rServer.aUser.c_str(), rServer.aHost.c_str());
    std::fflush(pTty);
    termios aOld{}, aNew{};
    // When the settings cannot be read they are not changed either, and the input is simply read
    // as it comes.
    bool bTerm = tcgetattr(fileno(pTty), &aOld) == 0;
    if (bTerm)
    {
        aNew = aOld;
        aNew.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH drops input typed before the prompt, so it does not become part of the
        // password.
        tcsetattr(fileno(pTty), TCSAFLUSH, &aNew);
    }
    char aBuf[512];
    bool bOk = std::fgets(aBuf, sizeof aBuf, pTty) != nullptr;
    // Restored before the result is looked at, so a failed read cannot leave the terminal without
    // echo.
    if (bTerm)
        tcsetattr(fileno(pTty), TCSAFLUSH, &aOld);
    // The user's Enter was not echoed, so the line break has to be written here.
    std::fputs("\n", pTty);
    std::fclose(pTty);
    if (!bOk)
    {
        error(pTool, "no password given");
        return false;
    }
    rPassword = aBuf;
    // fgets keeps the line end, which is not part of the password.
    while (!rPassword.empty() && (rPassword.back() == '\n' || rPassword.back() == '\r'))
        rPassword.pop_back();
    std::memset(aBuf, 0, sizeof aBuf);
    return true;
}

// ---------------------------------------------------------------- -v, meter

void Dialogue::print(const char* pPrefix, const std::string& rLine) const
{
    // Everything goes through printable(), so a server's text stays on one line and cannot send
    // control codes to the terminal. Passwords are not masked here; the caller passes the stars.
    if (m_bOn)
        std::fprintf(stderr, "%s %s\n", pPrefix, printable(rLine).c_str());
}

void Dialogue::sent(const std::string& rLine) const
{
    print(">", rLine);
}

void Dialogue::received(const std::string& rLine) const
{
    print("<", rLine);
}

void Dialogue::note(const std::string& rLine) const
{
    print("*", rLine);
}

// Draws only on a terminal, since it redraws its line with a carriage return. nTotal is 0 when the
// size is not known.
Meter::Meter(const Options& rOptions, std::uint64_t nTotal)
    : m_bOn(!rOptions.bSilent && isatty(STDERR_FILENO)), m_nTotal(nTotal), m_nStartMs(nowMs())
{
}

namespace
{
// Divides by 1024 up to TiB: 1536 gives "1.5 KiB", while 1023 stays "1023 B" without a decimal.
std::string amount(double f)
{
    const char* aUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (f >= 1024 && u < 4)
    {
        f /= 1024;
        ++u;
    }
    char aBuf[32];
    std::snprintf(aBuf, sizeof aBuf, u ? "%.1f %s" : "%.0f %s", f, aUnits[u]);
    return aBuf;
}
} // namespace

void Meter::update(std::uint64_t nBytes)
{
    // Stored before any early return, so that finish() has the latest count even when this update
    // draws nothing.
    m_nBytes = nBytes;
    if (!m_bOn)
        return;
    long long nNow = nowMs();
    // Only transfers longer than a second, at most five lines a second.
    if (nNow - m_nStartMs < 1000 || nNow - m_nLastMs < 200)
        return;
    show(nNow);
}

void Meter::show(long long nNow)
{
    m_nLastMs = nNow;
    // The added millisecond avoids a division by zero. 1,572,864 bytes after 1999 ms make 786,432
    // bytes a second, shown as "768.0 KiB/s".
    double fRate = double(m_nBytes) * 1000.0 / double(nNow - m_nStartMs + 1);
    std::string aLine = amount(double(m_nBytes)) + "  " + amount(fRate) + "/s";
    if (m_nTotal)
    {
        // Held at 100, since the count handed in may pass the total. Without a total there is no
        // percentage at all.
        unsigned nPercent = unsigned(m_nBytes >= m_nTotal ? 100 : m_nBytes * 100 / m_nTotal);
        aLine += "  " + std::to_string(nPercent) + "%";
    }
    // Padded to 40 columns, so that a shorter line covers what a longer one left behind.
    std::fprintf(stderr, "\r%-40s", aLine.c_str());
    m_bShown = true;
}

void Meter::finish()
{
    // A meter that never drew prints nothing, not even a line break, so short transfers leave no
    // trace.
    if (!m_bShown)
        return;
    // The last line shows the final figures.
    show(nowMs());
    m_bShown = false;
    std::fputc('\n', stderr);
}

// ---------------------------------------------------------------- waiting

Wait waitFor(bool bStarted, bool& rDone, unsigned long nIdleMs,
             const std::function<std::uint64_t()>& rProgress, Meter* pMeter)
{
    // Nothing was sent, so no answer can come and waiting would only run into the limit.
    if (!bStarted)
        return Wait::NotStarted;
    std::uint64_t nSeen = rProgress ? rProgress() : 0;
    long long nIdleSince = nowMs();
    for (;;)
    {
        // Measured from the last progress, not from the start. With a limit of 60 s and bytes
        // moving at second 50, the wait goes on until second 110. Without a progress function the
        // limit covers the whole wait.
        long long nLeft = nIdleSince + static_cast<long long>(nIdleMs) - nowMs();
        if (nLeft <= 0)
            return Wait::TimedOut;
        // Runs the event loop in slices of at most 200 ms, so that progress is seen and the meter
        // moves while no answer is there.
        bool bDone = Application::RunUntil([&] { return rDone; },
                                           static_cast<unsigned long>(nLeft < 200 ? nLeft : 200));
        if (rProgress)
        {
            std::uint64_t n = rProgress();
            if (n != nSeen)
            {
                nSeen = n;
                nIdleSince = nowMs();
            }
            if (pMeter)
                pMeter->update(n);
        }
        if (bDone)
        {
            // Cleared for the next command, which waits on the same flag.
            rDone = false;
            return Wait::Answered;
        }
    }
}

LineRun::LineRun(const char* pTool, const Options& rOptions, const Server& rServer,
                 CodeFamily eFamily, std::function<std::uint64_t()> aProgress)
    : m_pTool(pTool), m_rOptions(rOptions), m_rServer(rServer), m_eFamily(eFamily),
      m_aProgress(std::move(aProgress)), m_aLog(rOptions.bVerbose)
{
}

// Waits for the answer to one command. It returns 0 once a reply has come, even a refusing one,
// and leaves that judgement to the caller through the session's code. Any other return is an exit
// code whose cause is already printed.
int LineRun::await(const char* pName, bool bStarted, int nNotStarted, Meter* pMeter,
                   unsigned long nLimitMs)
{
    const unsigned long nIdle = nLimitMs ? nLimitMs : m_rOptions.nTimeoutMs;
    Wait w = waitFor(bStarted, m_aSession.bDone, nIdle, m_aProgress, pMeter);
    // Ends the meter's line before a message can follow on it.
    if (pMeter)
        pMeter->finish();
    if (w == Wait::NotStarted)
    {
        error(m_pTool, "%s could not be started", pName);
        return nNotStarted;
    }
    if (w == Wait::TimedOut)
    {
        // Remembered beyond this call, so that the command does not try a farewell on a connection
        // that gave no answer.
        m_bTimedOut = true;
        error(m_pTool, "timed out after %lu s while waiting for %s from %s", nIdle / 1000, pName,
              m_rServer.name().c_str());
        return kExitTimeout;
    }
    const Session& s = m_aSession;
    // Negative codes are events of the connection, not replies of the server.
    if (s.nCode < 0)
    {
        error(m_pTool, "%s: %s", pName, eventText(m_eFamily, s.nCode, m_rServer, s.aText).c_str());
        int e = exitForEvent(s.nCode);
        // exitForEvent() gives 0 for events it does not know; those must not pass for success, so
        // they count as a protocol error.
        return e ? e : kExitProtocol;
    }
    return 0;
}

// Checks the kept output error between steps, so that a command can stop fetching data it can no
// longer write. Returns 0 while output works.
int LineRun::outputFailed(const char* pName) const
{
    int e = outputError();
    if (!e)
        return 0;
    error(m_pTool, "%s: cannot write standard output: %s", pName, std::strerror(e));
    return kExitWrite;
}

// Maps connection events to exit codes; 0 means that the event has no code of its own.
int exitForEvent(int nCode)
{
    switch (nCode)
    {
    case LINE_NOT_RESOLVED:
        return kExitResolve;
    case LINE_CONNECT_FAILED:
        return kExitConnect;
    case LINE_CLOSED:
        return kExitProtocol;
    }
    return 0;
}

std::string eventText(CodeFamily eFamily, int nCode, const Server& rServer, const std::string& rWhy)
{
    const std::string aWords = describe(eFamily, nCode);
    switch (nCode)
    {
    case LINE_NOT_RESOLVED:
        return aWords + " " + rServer.aHost;
    case LINE_CONNECT_FAILED:
        // The reason is used when there is one and goes through printable(), as it may hold line
        // breaks. Otherwise a general phrase takes its place.
        if (!rWhy.empty())
            return aWords + " to " + rServer.name() + ": " + printable(rWhy);
        return aWords + " to " + rServer.name() + " (refused, unreachable or no answer)";
    case LINE_CLOSED:
        if (!rWhy.empty())
            return aWords + " (" + rServer.name() + "): " + printable(rWhy);
        return aWords + " (" + rServer.name() + ")";
    }
    return aWords;
}

bool takeSecureScheme(std::string& rText, const char* pSecure, const char* pPlain)
{
    std::string aPrefix = std::string(pSecure) + "://";
    if (rText.size() < aPrefix.size() ||
        sys::compareIgnoreCase(rText.substr(0, aPrefix.size()).c_str(), aPrefix.c_str()) != 0)
        return false;
    rText = std::string(pPlain) + "://" + rText.substr(aPrefix.size());
    return true;
}

// Expects a text with a scheme, as writtenPort() does. A colon with nothing after it counts as no
// port.
bool hasWrittenPort(const std::string& rText)
{
    return !writtenPort(rText).empty();
}

bool tlsMode(const Options& rOptions, const char* pTool, bool bImplicit, TlsMode& rMode)
{
    // The two exclude each other: STARTTLS begins in plaintext and then switches, while the
    // implicit mode has no plaintext phase. rMode is not set in this case.
    if (bImplicit && rOptions.bStartTls)
    {
        error(pTool, "--starttls is for the plaintext scheme; the secure one speaks TLS at once");
        return false;
    }
    rMode = bImplicit ? TlsMode::Implicit : rOptions.bStartTls ? TlsMode::StartTls : TlsMode::None;
    static INetConfigRef s_xConfig; // held: the setting lasts the whole run
    if (!s_xConfig.Is())
        INetConfig::getOrCreate(s_xConfig);
    // The certificate path goes into the library's configuration and not into one connection, so
    // this has to be called before a connection is opened.
    if (s_xConfig.Is())
        s_xConfig->setSecureSocketCertificatePath(rOptions.aCaCert.c_str());
    return true;
}

std::string printable(const std::string& r)
{
    std::string a;
    for (unsigned char c : r)
    {
        // Each line break character becomes a blank of its own, so "a\r\nb" comes out with two
        // blanks.
        if (c == '\r' || c == '\n')
            a += ' ';
        else if (c < 0x20 || c == 0x7F)
        {
            // Escape, for example, is shown as \x1B. Bytes from 0x80 up are passed on unchanged,
            // which keeps UTF-8 text readable.
            char aBuf[8];
            std::snprintf(aBuf, sizeof aBuf, "\\x%02X", c);
            a += aBuf;
        }
        else
            a += char(c);
    }
    // Trims blanks at both ends, including those made from the closing line break of a reply. A
    // text of nothing but blanks becomes empty, which callers test for.
    size_t b = a.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    return a.substr(b, a.find_last_not_of(' ') - b + 1);
}

// Returns the number of bytes read, 0 at the end of the file and -1 on an error. One call reads at
// most 65536 bytes, so the count fits an int. If an error follows some data, the data is returned
// first and the error with the next call.
int FileMessageStream::GetData(char* pData, unsigned long nSize, void*)
{
    std::size_t n = std::fread(pData, 1, nSize > 65536 ? 65536 : nSize, m_pFile);
    if (n > 0)
        return static_cast<int>(n);
    if (std::ferror(m_pFile))
    {
        // Kept so that the command can name the cause after the transfer has failed; never 0 here,
        // as that would read as no error.
        m_nErrno = errno ? errno : EIO;
        return -1;
    }
    return 0;
}

} // namespace inet::tool
