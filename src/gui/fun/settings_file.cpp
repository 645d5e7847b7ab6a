/*
 * Builds the settings path afresh on each call, following working-folder changes.
 */
#include "fun/settings_file.h"

#include "gol/gol.h"
#include "version/version.h"

#include <QDir>

namespace settings_file {

QString path()
{
    return QDir::current().absoluteFilePath(gol.version->config_file_name);
}

} // namespace settings_file
