// `inet version`: prints the tool's version and the loaded library's version
// record (version, kind of build, build number, build date and time).
#include "command.hxx"

#include <inet/runtime/module.hxx>

#include <cstdio>
#include <cstring>
#include <new>

namespace
{

int runVersion(int argc, char** argv)
{
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
    {
        std::printf("usage: inet version   (or inet --version)\n\n"
                    "Prints one line: inet VERSION (library VERSION build NUMBER, DATE TIME)\n");
        return inet::tool::kExitOk;
    }
    if (argc != 1)
    {
        std::fprintf(stderr, "usage: inet version\n");
        return inet::tool::kExitUsage;
    }
    INetVersionInfo* pInfo = GetVersionInfo();
    if (!pInfo)
    {
        std::printf("inet %s\n", INET_TOOL_VERSION);
        return inet::tool::kExitOk;
    }
    // The letter field is not NUL-terminated.
    std::printf("inet %s (library %.5s%c build %.5s, %.20s %.20s)\n", INET_TOOL_VERSION,
                pInfo->version, pInfo->versionLetter, pInfo->buildNumber, pInfo->buildDate,
                pInfo->buildTime);
    ::operator delete(pInfo);
    return inet::tool::kExitOk;
}

} // namespace

INET_TOOL_COMMAND(version, "print the version", runVersion);
