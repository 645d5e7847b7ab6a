#include "cli_command.h"

// The programmer commands arrive with the programmer link.
std::vector<CliCommand> linkCommands()
{
    return {};
}
