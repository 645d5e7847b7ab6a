/*
 * Binds each slot to gol.fun. The lambdas capture nothing and read gol.fun when called, so it must
 * be set by then, not when system() runs.
 */
#include "update/update_shell.h"

#include "fun/function.h"
#include "gol/gol.h"

UpdateShell UpdateShell::system()
{
    UpdateShell shell;
    shell.self_mode = [] { return gol.fun->checkSelfMode(); };
    shell.open_and_run = [](const QString& path, bool jump) { return gol.fun->openAndRun(path, jump); };
    shell.self_deletion_target = [] { return gol.fun->selfDeletionTarget(); };
    shell.del_self = [] { return gol.fun->delSelf(); };
    shell.show_in_file_manager = [](const QString& path) { gol.fun->explorerViewFile(path); };
    return shell;
}
