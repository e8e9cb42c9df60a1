// Subcommand registry of the `inet` tool. Each tools/cmd_NAME.cxx defines
// one command and registers it with INET_TOOL_COMMAND; main.cxx dispatches.
#pragma once

#include <vector>

namespace inet::tool
{

// Exit codes shared by every subcommand.
enum ExitCode : int
{
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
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
