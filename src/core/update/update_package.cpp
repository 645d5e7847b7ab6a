#include "update/update_package.h"

#include "fun/function.h"
#include "update/release_signature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

namespace {

constexpr quint32 UNIX_TYPE_MASK = 0170000;
constexpr quint32 UNIX_SYMLINK = 0120000;

// Moves every file below `from` to the same place below `to`, replacing files there.
bool moveTree(const QString& from, const QString& to, QString& error)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dest = QDir(to).filePath(QDir(from).relativeFilePath(src));
        if (!QDir().mkpath(QFileInfo(dest).absolutePath())) {
            error = QStringLiteral("cannot create the folder of %1").arg(dest);
            return false;
        }
        const QFileInfo existing(dest);
        if ((existing.exists() || existing.isSymLink()) && (existing.isDir() || !QFile::remove(dest))) {
            error = QStringLiteral("cannot replace %1").arg(dest);
            return false;
        }
        if (!QFile::rename(src, dest)) {
            error = QStringLiteral("cannot move %1 into place").arg(dest);
            return false;
        }
    }
    return true;
}

} // namespace

QString UpdatePackage::hostileEntry(const QString& archive, bool* readable)
{
    if (readable)
        *readable = false;
    int err = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!zip)
        return QString();
    QString hostile;
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    ok = count >= 0;
    for (zip_int64_t i = 0; ok && hostile.isEmpty() && i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(zip, index, 0);
        if (!raw_name) {
            ok = false;
            break;
        }
        const QString raw = QString::fromUtf8(raw_name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX
            && ((attributes >> 16) & UNIX_TYPE_MASK) == UNIX_SYMLINK) {
            hostile = raw;
            break;
        }
        // What the name means once backslashes are separators and one folder slash is dropped.
        QString plain = raw;
        plain.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (plain.endsWith(QLatin1Char('/')))
            plain.chop(1);
        if (plain.isEmpty() || Function::confinedEntryName(raw) != plain)
            hostile = raw.isEmpty() ? QStringLiteral("(empty name)") : raw;
    }
    zip_discard(zip);
    if (readable)
        *readable = ok;
    return hostile;
}

UnpackResult UpdatePackage::unpackAndVerify(const QString& archive, const QByteArray& public_key)
{
    UnpackResult result;
    const QFileInfo info(archive);
    if (!info.isFile()) {
        result.error = QStringLiteral("%1 is missing").arg(archive);
        return result;
    }
    bool readable = false;
    const QString hostile = hostileEntry(archive, &readable);
    if (!readable) {
        result.error = QStringLiteral("%1 is not a readable zip archive").arg(archive);
        return result;
    }
    if (!hostile.isEmpty()) {
        result.error = QStringLiteral("the archive entry \"%1\" is a link or leaves its folder").arg(hostile);
        return result;
    }

    const QString folder = info.absolutePath();
    QTemporaryDir staging(QDir(folder).filePath(QStringLiteral(".trv470x-update-XXXXXX")));
    if (!staging.isValid()) {
        result.error = QStringLiteral("cannot create a staging folder in %1").arg(folder);
        return result;
    }
    const UnzipResult unzipped = Function().unzipAppFile(info.absoluteFilePath(), staging.path());
    if (!unzipped.ok) {
        result.error = QStringLiteral("no program at the top or first folder level, or an entry could not be unpacked");
        return result;
    }
    if (!ReleaseSignature::verifyFileWithSig(unzipped.exe_path, public_key)) {
        result.error = QStringLiteral("the program's signature is missing or does not verify");
        return result;
    }
    const QString relative = QDir(staging.path()).relativeFilePath(unzipped.exe_path);
    if (!moveTree(staging.path(), folder, result.error))
        return result;
    QFile::remove(info.absoluteFilePath());
    result.ok = true;
    result.program = QDir(folder).filePath(relative);
    return result;
}
