// `inet version`: prints the project version the tool was built with.
#include "command.hxx"

#include <cstdio>

namespace
{

int runVersion(int argc, char** /*argv*/)
{
    if (argc != 1)
    {
        std::fprintf(stderr, "usage: inet version\n");
        return inet::tool::kExitUsage;
    }
    std::printf("inet %s\n", INET_TOOL_VERSION);
    return inet::tool::kExitOk;
}

} // namespace

INET_TOOL_COMMAND(version, "print the version", runVersion);
