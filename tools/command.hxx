// Subcommand registry of the `inet` tool. Each tools/cmd_NAME.cxx defines
// one command and registers it with INET_TOOL_COMMAND; main.cxx dispatches.
#pragma once

#include <vector>

namespace inet::tool
{

// Exit codes shared by every subcommand (listed by `inet --help`).
enum ExitCode : int
{
    kExitOk = 0,
    kExitFailure = 1,  // anything not listed below (a file that cannot be read)
    kExitUsage = 2,    // bad arguments or options
    kExitResolve = 3,  // the host name or DNS name cannot be resolved
    kExitConnect = 4,  // cannot connect to the server
    kExitLogin = 5,    // the server refused the login
    kExitRefused = 6,  // the server refused the command
    kExitPartial = 7,  // partial success (some recipients refused)
    kExitTimeout = 8,  // timed out
    kExitWrite = 9,    // writing standard output or a file failed
    kExitProtocol = 10 // the server broke the protocol or closed the connection
};

struct Command
{
    const char* name;
    const char* summary;
    // argv[0] is the subcommand's name; returns an ExitCode.
    int (*run)(int argc, char** argv);
};

// All registered commands, in registration order.
std::vector<Command>& commands();

// Registers a command from a static object's constructor.
struct Registrar
{
    explicit Registrar(const Command& rCommand) { commands().push_back(rCommand); }
};

} // namespace inet::tool

// INET_TOOL_COMMAND(name, "summary", function): registers `inet name`.
#define INET_TOOL_COMMAND(NAME, SUMMARY, FUNCTION)                                                 \
    static const ::inet::tool::Registrar inet_tool_registrar_##NAME                                \
    {                                                                                              \
        {                                                                                          \
#NAME, SUMMARY, FUNCTION                                                               \
        }                                                                                          \
    }
