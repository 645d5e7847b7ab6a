/*
 * Checks a programmer firmware file, splits off its application part and copies the whole file out
 * under a name built from a version list. Reading goes through readImage(), which loads a bounded
 * regular file and passes the bytes to checkImage(). That tests the sizes first, then the
 * bootloader part, then the application and its tag, so later steps can index without leaving the
 * buffer. The export is a separate path: it copies the bytes as they are and takes the version
 * from its caller.
 */
#include "firmware/vexa_firmware_file.h"

#include "fun/atomic_file.h"
#include "fun/regular_file.h"
#include "res/res_control.h"
#include "version/version.h"

#include <QDir>
#include <QFileInfo>

const QString VexaFirmwareFile::RES_KEY = QStringLiteral("vexa_boot_app");

namespace {

const QByteArray VERSION_TAG("VXAVER");
// The most chip models a tag may list.
constexpr int TAG_MAX_MODELS = 27;

// Works from the highest byte down: 66 12 gives 0x1266, which is 4710. The cast to quint8 keeps
// bytes from 80 up from being sign-extended. The caller must make sure that n bytes exist from
// `at` on.
quint32 littleEndian(const QByteArray& bytes, int at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

// A refused image keeps ok false and app empty, so no bytes of a rejected file are passed on.
FirmwareImage refused(const QString& why)
{
    FirmwareImage image;
    image.error = why;
    return image;
}

// Whether every byte of `bytes` is the same (an erased or zeroed area).
bool blank(const QByteArray& bytes)
{
    // An empty array counts as blank, since the loop never reaches front().
    for (const char c : bytes)
        if (c != bytes.front())
            return false;
    return true;
}

} // namespace

FirmwareImage VexaFirmwareFile::checkImage(const QByteArray& file)
{
    // The list compiled into the tool is only used for an application without a tag; a tagged one
    // brings its own.
    const auto& carried = Version().vexa_version;
    return checkImage(file, std::vector<int>(carried.begin(), carried.end()));
}

FirmwareImage VexaFirmwareFile::checkImage(const QByteArray& file, const std::vector<int>& expected)
{
    // The difference is signed, so a file shorter than the bootloader gives a negative size and
    // fails the lower bound. Accepted files have 41984 to 1048576 bytes.
    const qint64 app_size = file.size() - BOOTLOADER_SIZE;
    if (app_size < APP_MIN_SIZE || app_size > APP_MAX_SIZE)
        return refused(QStringLiteral("a firmware file holds a %1-byte bootloader part and an application of %2 to "
                                      "%3 bytes; this one has %4 bytes")
                           .arg(BOOTLOADER_SIZE)
                           .arg(APP_MIN_SIZE)
                           .arg(APP_MAX_SIZE)
                           .arg(file.size()));
    const QByteArray boot = file.left(int(BOOTLOADER_SIZE));
    if (blank(boot))
        return refused(QStringLiteral("the bootloader part (the first %1 bytes) is blank").arg(BOOTLOADER_SIZE));
    if (boot.contains(VERSION_TAG))
        return refused(QStringLiteral("the bootloader part holds an application's version tag: the file does not "
                                      "start with the bootloader"));
    const QByteArray app = file.mid(int(BOOTLOADER_SIZE));
    if (blank(app))
        return refused(QStringLiteral("the application part (after the first %1 bytes) is blank").arg(BOOTLOADER_SIZE));
    const int tag = app.indexOf(VERSION_TAG);
    if (tag < 0) {
        // The maker's own file: nothing in it says which version it is, so the programmer must
        // report the version list the tool expects once it runs it.
        FirmwareImage image;
        image.ok = true;
        image.app.assign(app.begin(), app.end());
        image.version = expected;
        return image;
    }
    // After the tag text come hardware (1 byte), software (2) and the model count (1), so the
    // count sits at fields + 3. If the file ends before it, models becomes -1 and the test below
    // refuses the tag.
    const int fields = tag + VERSION_TAG.size();
    const int models = fields + 4 <= app.size() ? quint8(app.at(fields + 3)) : -1;
    // The length follows the models: with two of them it starts at fields + 8, and the application
    // must reach at least fields + 12.
    const int length_at = fields + 4 + 2 * models;
    if (models < 1 || models > TAG_MAX_MODELS || length_at + 4 > app.size())
        return refused(QStringLiteral("the application's version tag is damaged"));
    const quint32 length = littleEndian(app, length_at, 4);
    // The length covers the application alone, without the bootloader, so it is compared with app
    // and not with the file.
    if (length != quint32(app.size()))
        return refused(QStringLiteral("the application is %1 bytes long, but its version tag says %2: the file is "
                                      "cut or padded")
                           .arg(app.size())
                           .arg(length));
    FirmwareImage image;
    image.ok = true;
    image.tagged = true;
    image.app.assign(app.begin(), app.end());
    // The fields 02, 1A 00, 02, 66 12, 67 12 give the list 2, 26, 4710, 4711. The model count
    // itself is not part of the list.
    image.version = {int(quint8(app.at(fields))), int(littleEndian(app, fields + 1, 2))};
    for (int i = 0; i < models; ++i)
        image.version.push_back(int(littleEndian(app, fields + 4 + 2 * i, 2)));
    return image;
}

FirmwareImage VexaFirmwareFile::readImage(const QString& path)
{
    QByteArray file;
    QString error;
    // The size limit is the largest file checkImage() could accept, so a bigger one need not be
    // loaded.
    if (!readRegularFile(path, BOOTLOADER_SIZE + APP_MAX_SIZE, &file, &error))
        return refused(error);
    FirmwareImage image = checkImage(file);
    // Only errors of the check get the path in front; a read error is passed on as
    // readRegularFile() worded it.
    if (!image.ok)
        image.error = QStringLiteral("%1: %2").arg(path, image.error);
    return image;
}

VexaBytes VexaFirmwareFile::readAppImage(const QString& path)
{
    // The reason for a refusal is lost here; callers that must report it need readImage().
    return readImage(path).app;
}

QString VexaFirmwareFile::versionText(const std::vector<int>& version)
{
    QString text;
    for (std::size_t i = 0; i < version.size(); ++i) {
        // Four digits is a minimum width, not a cut: 26 becomes ".0026" and 12345 stays ".12345".
        // An empty list gives an empty text.
        if (i == 0)
            text += QString::number(version[i]);
        else
            text += QStringLiteral(".%1").arg(version[i], 4, 10, QLatin1Char('0'));
    }
    return text;
}

QString VexaFirmwareFile::exportFileName(const std::vector<int>& version, const QString& source_name)
{
    // Only the part after the last dot counts, so "Vexa2.1_bootloader_app.bin" gives "bin". A
    // source without a suffix gets no trailing dot.
    const QString suffix = QFileInfo(source_name).suffix();
    return QStringLiteral("VEXA_V") + versionText(version)
           + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
}

QString VexaFirmwareFile::exportSource(const ResControl& res)
{
    const QString local = res.getResFile(RES_KEY);
    // The local path is resolved against the working folder at the time of the call and returned
    // absolute, so a later change of folder does not affect it.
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
    // Reads the whole file, bootloader included, with the same upper limit as readImage(); the
    // content is not run through checkImage().
    if (!readRegularFile(source, BOOTLOADER_SIZE + APP_MAX_SIZE, &data, &why)) {
        result.error = QStringLiteral("cannot read the firmware file %1 (%2)").arg(source, why);
        return result;
    }
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    // cleanPath() folds the ".." that exportFolder() may return: from /a/b the target lies
    // directly in /a.
    const QString target = QDir::cleanPath(dir.absoluteFilePath(exportFileName(version, source)));
    // On failure the writer has filled result.error, while ok stays false and path empty.
    if (!writeFileAtomically(target, data, &result.error))
        return result;
    result.ok = true;
    result.path = target;
    return result;
}
