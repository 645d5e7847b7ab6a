/*
 * Builds the path anew on each call, so it follows directory changes.
 */
#include "fun/settings_file.h"

#include "version/version.h"

#include <QDir>

namespace settings_file {

QString path()
{
    return QDir::current().absoluteFilePath(Version().config_file_name);
}

} // namespace settings_file
