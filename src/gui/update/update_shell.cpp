/*
 * Builds the UpdateShell that works on the real desktop, by forwarding its callbacks to Function.
 */
#include "update/update_shell.h"

#include "fun/function.h"

UpdateShell UpdateShell::system()
{
    UpdateShell shell;
    // Each call makes its own temporary Function, so the callbacks hold no object that must
    // outlive them.
    shell.self_mode = [] { return Function().checkSelfMode(); };
    shell.open_and_run = [](const QString& path, bool jump) { return Function().openAndRun(path, jump); };
    shell.self_deletion_target = [] { return Function().selfDeletionTarget(); };
    shell.del_self = [] { return Function().delSelf(); };
    shell.show_in_file_manager = [](const QString& path) { Function().explorerViewFile(path); };
    return shell;
}
