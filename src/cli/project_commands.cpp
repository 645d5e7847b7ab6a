#include "cli_command.h"

// The project-file commands arrive with the project model.
std::vector<CliCommand> projectCommands()
{
    return {};
}
