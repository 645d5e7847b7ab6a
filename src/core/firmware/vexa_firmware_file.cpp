#include "firmware/vexa_firmware_file.h"

#include "fun/atomic_file.h"
#include "fun/regular_file.h"
#include "res/res_control.h"

#include <QDir>
#include <QFileInfo>

const QString VexaFirmwareFile::RES_KEY = QStringLiteral("vexa_boot_app");

namespace {

// An application image must fit the 24-bit size field of the update commands.
constexpr qint64 APP_MAX_SIZE = 0xFFFFFF;

} // namespace

VexaBytes VexaFirmwareFile::readAppImage(const QString& path)
{
    // A pipe or device named as the file is refused, never read.
    QByteArray file;
    if (!readRegularFile(path, BOOTLOADER_SIZE + APP_MAX_SIZE, &file) || file.size() <= BOOTLOADER_SIZE)
        return {};
    const QByteArray app = file.mid(int(BOOTLOADER_SIZE));
    return VexaBytes(app.begin(), app.end());
}

QString VexaFirmwareFile::versionText(const std::vector<int>& version)
{
    QString text;
    for (std::size_t i = 0; i < version.size(); ++i) {
        if (i == 0)
            text += QString::number(version[i]);
        else
            text += QStringLiteral(".%1").arg(version[i], 4, 10, QLatin1Char('0'));
    }
    return text;
}

QString VexaFirmwareFile::exportFileName(const std::vector<int>& version, const QString& source_name)
{
    const QString suffix = QFileInfo(source_name).suffix();
    return QStringLiteral("VEXA_V") + versionText(version)
           + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
}

QString VexaFirmwareFile::exportSource(const ResControl& res)
{
    const QString local = res.getResFile(RES_KEY);
    if (!local.isEmpty() && QFileInfo(QDir::current().filePath(local)).isFile())
        return QDir::current().absoluteFilePath(local);
    return res.getResFileRealPath(RES_KEY);
}

QString VexaFirmwareFile::exportFolder(int self_mode)
{
    return self_mode == 1 ? QStringLiteral(".") : QStringLiteral("..");
}

FirmwareExportResult VexaFirmwareFile::exportFirmware(const QString& source, const QString& folder,
                                                      const std::vector<int>& version)
{
    FirmwareExportResult result;
    QByteArray data;
    QString why;
    if (!readRegularFile(source, BOOTLOADER_SIZE + APP_MAX_SIZE, &data, &why)) {
        result.error = QStringLiteral("cannot read the firmware file %1 (%2)").arg(source, why);
        return result;
    }
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QString target = QDir::cleanPath(dir.absoluteFilePath(exportFileName(version, source)));
    if (!writeFileAtomically(target, data, &result.error))
        return result;
    result.ok = true;
    result.path = target;
    return result;
}
