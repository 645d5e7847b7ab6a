/*
 * Passes the write to writeFileAtomically and returns its result unchanged.
 */
#include "output_file.h"

#include "fun/atomic_file.h"

bool writeOutputFile(const QString& path, const QByteArray& data, QString* error, FileAccess access)
{
    return writeFileAtomically(path, data, error, access);
}
