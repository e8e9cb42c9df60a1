// The `inet` command-line tool: dispatches `inet NAME args...` to the
// registered subcommand NAME.
#include "command.hxx"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace inet::tool
{

std::vector<Command>& commands()
{
    // A function-local table, so registrars in other files may run first.
    static std::vector<Command> aCommands;
    return aCommands;
}

namespace
{

void printHelp(std::FILE* pOut)
{
    std::vector<Command> aSorted = commands();
    std::sort(aSorted.begin(), aSorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::size_t nWidth = 0;
    for (const Command& c : aSorted)
        nWidth = std::max(nWidth, std::strlen(c.name));
    std::fprintf(pOut, "usage: inet COMMAND [ARGS...]\n"
                       "       inet --help\n\n"
                       "commands:\n");
    for (const Command& c : aSorted)
        std::fprintf(pOut, "  %-*s  %s\n", static_cast<int>(nWidth), c.name, c.summary);
}

} // namespace

} // namespace inet::tool

int main(int argc, char** argv)
{
    using namespace inet::tool;
    if (argc < 2)
    {
        printHelp(stderr);
        return kExitUsage;
    }
    const char* pName = argv[1];
    if (!std::strcmp(pName, "--help") || !std::strcmp(pName, "-h") || !std::strcmp(pName, "help"))
    {
        printHelp(stdout);
        return kExitOk;
    }
    for (const Command& c : commands())
        if (!std::strcmp(c.name, pName))
            return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "inet: unknown command '%s' (see inet --help)\n", pName);
    return kExitUsage;
}
