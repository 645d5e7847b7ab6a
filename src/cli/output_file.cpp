#include "output_file.h"

#include "fun/atomic_file.h"

#include <QFile>
#include <QFileInfo>

bool writeOutputFile(const QString& path, const QByteArray& data, QString* error)
{
    const QFileInfo target(path);
    if (target.isDir()) {
        *error = QStringLiteral("%1 is a folder").arg(path);
        return false;
    }
    if (target.exists() && !target.isFile()) {
        // A pipe or device cannot be replaced; every byte must still reach it.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || device.write(data) != data.size()) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, device.errorString());
            return false;
        }
        return true;
    }
    QString why;
    if (!writeFileAtomically(path, data, &why)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    }
    return true;
}
