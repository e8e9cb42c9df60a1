// The `inet` command-line tool: dispatches `inet NAME args...` to the
// registered subcommand NAME.
#include "command.hxx"
#include "common.hxx"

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
                       "       inet COMMAND --help   a command's options, output and exit codes\n"
                       "       inet --help | --version\n\n"
                       "commands:\n");
    for (const Command& c : aSorted)
        std::fprintf(pOut, "  %-*s  %s\n", static_cast<int>(nWidth), c.name, c.summary);
    std::fprintf(pOut, "\nResults go to standard output, errors to standard error.\n\n%s",
                 kExitCodesHelp);
}

// Checks the final flush and close of standard output: a result that could
// not be written is a failure of its own.
int finish(const char* pName, int nExit)
{
    if (int e = finishOutput(); e && nExit != kExitWrite)
    {
        std::fprintf(stderr, "inet%s%s: cannot write standard output: %s\n", pName ? " " : "",
                     pName ? pName : "", std::strerror(e));
        return nExit == kExitOk ? kExitWrite : nExit;
    }
    return nExit;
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
        return finish(nullptr, kExitOk);
    }
    if (!std::strcmp(pName, "--version"))
        pName = "version";
    for (const Command& c : commands())
        if (!std::strcmp(c.name, pName))
            return finish(c.name, c.run(argc - 1, argv + 1));
    std::fprintf(stderr, "inet: unknown command '%s' (see inet --help)\n", pName);
    return kExitUsage;
}
