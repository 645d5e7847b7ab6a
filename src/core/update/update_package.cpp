/*
 * Checks a downloaded release archive against its signed manifest and puts its files into the
 * folder the archive lies in. unpackAndVerify runs the whole sequence: entry names, the manifest's
 * signature, version and layout, the entries against the manifest's list, then size limit and disk
 * space. Only then does it write, first into a temporary staging folder where size and SHA-256 of
 * the unpacked files are checked, then by moving the staged tree into place. The order matters:
 * the manifest is parsed only once its signature has verified, and no existing file is replaced
 * before every listed file has passed.
 */
#include "update/update_package.h"

#include "fun/function.h"
#include "fun/zip_archive.h"
#include "update/release_manifest.h"
#include "update/release_signature.h"
#include "update/sha256.h"
#include "version/version.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Moves every file below `from` to the same place below `to`, replacing files there.
bool moveTree(const QString& from, const QString& to, QString& error)
{
    // Only files are visited; their folders are created on the way, so an empty folder below
    // `from` is not carried over.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dest = QDir(to).filePath(QDir(from).relativeFilePath(src));
        if (!QDir().mkpath(QFileInfo(dest).absolutePath())) {
            error = QStringLiteral("cannot create the folder of %1").arg(dest);
            return false;
        }
        const QFileInfo existing(dest);
        // exists() is false for a link whose target is gone, so isSymLink is asked as well. A
        // folder standing where a file belongs is an error and is not removed. The old file has to
        // go first because QFile::rename does not overwrite.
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

// Reads the entry `name` whole when it holds at most `max` bytes.
bool readSmallEntry(zip_t* zip, const QString& name, qint64 max, QByteArray& bytes)
{
    const zip_int64_t index = zip_name_locate(zip, name.toUtf8().constData(), 0);
    if (index < 0)
        return false;
    zip_stat_t st;
    zip_stat_init(&st);
    // The size the archive states is checked before any memory is taken, but the loop below still
    // counts the bytes that really come out.
    if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(max))
        return false;
    ZipEntryFile in(zip, zip_uint64_t(index));
    if (!in.get())
        return false;
    // The one byte beyond `max` lets the loop tell a full entry from one that is too long. With a
    // `max` of 64, a 64-byte entry leaves room for one more byte, and the next read returns 0 for
    // the end; an entry that goes on fills that byte, and 65 > 64 refuses it.
    bytes.resize(int(max) + 1);
    qint64 got = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), bytes.data() + got, zip_uint64_t(bytes.size() - got));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
        if (got > max)
            return false;
    }
    bytes.resize(int(got));
    // An entry that ends earlier than its stated size is refused as well.
    return got == qint64(st.size);
}

// Writes entry `index` to `dest`, never more than `file.size` bytes, and checks its size and
// SHA-256 against the manifest.
bool extractChecked(zip_t* zip, zip_uint64_t index, const ManifestFile& file, const QString& dest, bool executable,
                    QString& error)
{
    ZipEntryFile in(zip, index);
    QFile out(dest);
    // NewOnly makes the open fail when `dest` exists already, so one entry cannot write over
    // another in the staging folder.
    if (!in.get() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QStringLiteral("cannot unpack %1").arg(file.name);
        return false;
    }
    Sha256 hash;
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        // Asks for at most one byte more than the manifest still allows. For a file of 100000
        // bytes the reads ask for 65536, then 34465; if 34464 come, one last read of 1 finds the
        // end. Should the extra byte arrive, `written` is 100001 and the entry is refused before
        // that piece is written.
        const qint64 room = std::min<qint64>(buf.size(), file.size - written + 1);
        const zip_int64_t n = zip_fread(in.get(), buf.data(), zip_uint64_t(room));
        if (n < 0) {
            error = QStringLiteral("cannot unpack %1").arg(file.name);
            return false;
        }
        if (n == 0)
            break;
        written += n;
        if (written > file.size) {
            error = QStringLiteral("%1 is larger than its manifest says").arg(file.name);
            return false;
        }
        hash.add(buf.constData(), n);
        if (out.write(buf.constData(), n) != n) {
            error = QStringLiteral("cannot write %1: %2").arg(dest, out.errorString());
            return false;
        }
    }
    // QFile buffers its writes, so a full disk may show only here; close() returns nothing that
    // could be checked.
    if (!out.flush()) {
        error = QStringLiteral("cannot write %1: %2").arg(dest, out.errorString());
        return false;
    }
    out.close();
    // The hash is taken from the bytes as they were unpacked, so it covers the content itself and
    // not what the archive states about it. result() ends the use of `hash` and is called once.
    if (written != file.size || hash.result() != file.sha256) {
        error = QStringLiteral("%1 does not match its manifest (size or SHA-256)").arg(file.name);
        return false;
    }
#ifndef Q_OS_WIN
    // A newly created file carries no execute permission of its own, so it is added here for the
    // program and for files marked executable in the archive.
    if (executable)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#else
    (void)executable;
#endif
    return true;
}

// Where the archive holds the signed manifest: "" at its top, "FOLDER/" in its one first-level
// folder. False when neither holds one, or more than one first-level folder does.
bool findReleaseFolder(zip_t* zip, zip_int64_t count, QString& prefix)
{
    // The name is looked up with its full path, so this finds only a manifest at the very top.
    // That one wins over a manifest in a folder.
    if (zip_name_locate(zip, ReleaseManifest::FILE_NAME.toUtf8().constData(), 0) >= 0) {
        prefix.clear();
        return true;
    }
    QStringList found;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip, zip_uint64_t(i), 0);
        if (!raw)
            return false;
        const QString name = QString::fromUtf8(raw);
        const int slash = name.indexOf(QLatin1Char('/'));
        // For "tool/release.manifest" the first slash is at 4, the rest equals the file name and
        // "tool/" is kept. "a/b/release.manifest" leaves "b/release.manifest" and does not count.
        if (slash > 0 && name.mid(slash + 1) == ReleaseManifest::FILE_NAME)
            found << name.left(slash + 1);
    }
    if (found.size() != 1)
        return false;
    prefix = found.first();
    return true;
}

} // namespace

QString UpdatePackage::hostileEntry(const QString& archive, bool* readable)
{
    // An empty result means either no hostile entry or an archive that could not be read, so a
    // caller has to look at `readable` too.
    if (readable)
        *readable = false;
    const ZipArchive archive_zip(archive);
    zip_t* zip = archive_zip.get();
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
        if (zip_entry::isSymlink(zip_entry::unixMode(zip, index))) {
            hostile = raw;
            break;
        }
        // What the name means once backslashes are separators and one folder slash is dropped.
        QString plain = raw;
        plain.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (plain.endsWith(QLatin1Char('/')))
            plain.chop(1);
        // An entry passes only when confining its name changes nothing beyond the separators and
        // the one trailing slash: "docs\a/" is compared as "docs/a". An empty name is reported
        // under a substitute text, as an empty result would read as no hostile entry.
        if (plain.isEmpty() || Function::confinedEntryName(raw) != plain)
            hostile = raw.isEmpty() ? QStringLiteral("(empty name)") : raw;
    }
    if (readable)
        *readable = ok;
    return hostile;
}

UnpackResult UpdatePackage::unpackAndVerify(const QString& archive, const QByteArray& public_key,
                                            const ReleaseExpectation& expect)
{
    UnpackResult result;
    const auto fail = [&result](const QString& why) {
        result.error = why;
        return result;
    };
    const QFileInfo info(archive);
    if (!info.isFile())
        return fail(QStringLiteral("%1 is missing").arg(archive));
    // ZIP_CHECKCONS has libzip run stricter consistency checks on the archive and refuse to open
    // it when they fail.
    ZipArchive zip(info.absoluteFilePath(), ZIP_RDONLY | ZIP_CHECKCONS);
    if (!zip.get())
        return fail(QStringLiteral("%1 is not a readable zip archive").arg(archive));
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0)
        return fail(QStringLiteral("%1 is not a readable zip archive").arg(archive));
    // The manifest and its signature come on top of the release's own entries.
    if (count > qint64(expect.limits.max_entries) + 2)
        return fail(QStringLiteral("the archive holds %1 entries, more than the limit of %2").arg(count).arg(expect.limits.max_entries));
    bool readable = false;
    const QString hostile = hostileEntry(archive, &readable);
    if (!readable)
        return fail(QStringLiteral("%1 is not a readable zip archive").arg(archive));
    if (!hostile.isEmpty())
        return fail(QStringLiteral("the archive entry \"%1\" is a link or leaves its folder").arg(hostile));

    // The release as a whole, from its signed manifest, before anything is unpacked.
    QByteArray manifest_bytes;
    QByteArray signature;
    QString prefix;  // the release folder inside the archive: "" or "FOLDER/"
    if (!findReleaseFolder(zip.get(), count, prefix) ||
        !readSmallEntry(zip.get(), prefix + ReleaseManifest::FILE_NAME, ReleaseManifest::MAX_BYTES, manifest_bytes))
        return fail(QStringLiteral("the archive has no readable %1 at its top or in its one first-level folder")
                        .arg(ReleaseManifest::FILE_NAME));
    // The signature is checked over the bytes as read, before they are parsed, so no field of an
    // unsigned manifest is ever used.
    if (!readSmallEntry(zip.get(), prefix + ReleaseManifest::SIGNATURE_NAME, ReleaseSignature::SIGNATURE_BYTES, signature)
        || !ReleaseSignature::verifyBytes(manifest_bytes, signature, public_key))
        return fail(QStringLiteral("the manifest's signature is missing or does not verify"));
    QString error;
    const ReleaseManifest manifest = ReleaseManifest::parse(manifest_bytes, &error);
    // parse reports failure by an empty file list; `error` then holds its reason.
    if (manifest.files.empty())
        return fail(error);
    if (manifest.name != Version().name)
        return fail(QStringLiteral("the release is of \"%1\", not of \"%2\"").arg(manifest.name, Version().name));
    if (manifest.version != expect.version)
        return fail(QStringLiteral("the release is version %1, the server announced %2").arg(manifest.version).arg(expect.version));
    // A negative bound switches the test off, here and for `at_least`. The two differ at equality:
    // with 24000 as the bound, release 24000 fails this test but passes the next.
    if (expect.newer_than >= 0 && manifest.version <= expect.newer_than)
        return fail(QStringLiteral("the release's version %1 is not newer than the running %2").arg(manifest.version).arg(expect.newer_than));
    if (expect.at_least >= 0 && manifest.version < expect.at_least)
        return fail(QStringLiteral("the release's version %1 is older than version %2, which this tool has installed "
                                   "already (an older release is installed only as an explicit downgrade)")
                        .arg(manifest.version)
                        .arg(expect.at_least));
    // With a prefix, the files already lie in one folder of the archive. Without one, the names
    // must show it: "tool/a" and "tool/lib/b" both start with "tool" and pass, while "tool/a" with
    // "other/b" does not.
    if (expect.within_one_folder && prefix.isEmpty()) {
        // Unpacked beside the tool's own folder: a file at the archive's top would land there.
        for (const ManifestFile& f : manifest.files) {
            if (!f.name.contains(QLatin1Char('/')))
                return fail(QStringLiteral("\"%1\" lies outside the release's folder: this tool takes a release in "
                                           "one first-level folder of the archive")
                                .arg(f.name));
        }
        QStringList firsts;
        for (const ManifestFile& f : manifest.files)
            firsts << f.name.section(QLatin1Char('/'), 0, 0);
        firsts.removeDuplicates();
        if (firsts.size() != 1)
            return fail(QStringLiteral("the release's files lie in more than one folder: %1").arg(firsts.join(QStringLiteral(", "))));
    }

    // Every entry is a listed file of the listed size, and every listed file is there.
    QHash<QString, zip_uint64_t> index_of;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail(QStringLiteral("an entry of the archive cannot be read"));
        const QString entry = QString::fromUtf8(st.name);
        if (entry == prefix + ReleaseManifest::FILE_NAME || entry == prefix + ReleaseManifest::SIGNATURE_NAME)
            continue;
        // A folder entry must hold no data to be passed over; one with a size falls through to the
        // checks below.
        if (entry.endsWith(QLatin1Char('/')) && st.size == 0 && (entry.startsWith(prefix) || prefix.startsWith(entry)))
            continue;  // a folder entry: folders follow from the files
        if (!entry.startsWith(prefix))
            return fail(QStringLiteral("the archive holds \"%1\" beside the release's folder %2").arg(entry, prefix));
        const QString name = entry.mid(prefix.size());
        const ManifestFile* listed = manifest.find(name);
        if (!listed)
            return fail(QStringLiteral("the archive holds \"%1\", which the manifest does not list").arg(name));
        // The index map keeps one entry per name, so a second entry of the same name would
        // silently take the place of the first.
        if (index_of.contains(name))
            return fail(QStringLiteral("the archive holds \"%1\" twice").arg(name));
        // This compares only the size the archive states; extractChecked counts the real bytes
        // later.
        if (qint64(st.size) != listed->size)
            return fail(QStringLiteral("\"%1\" is not of the size its manifest says").arg(name));
        index_of.insert(name, i);
    }
    // The loop above shows that each file entry is listed; this shows the reverse, that each
    // listed file has an entry. index_of.value below relies on it, since it would give 0 for a
    // missing name.
    for (const ManifestFile& f : manifest.files) {
        if (!index_of.contains(f.name))
            return fail(QStringLiteral("the archive lacks \"%1\", which the manifest lists").arg(f.name));
    }
    const qint64 total = manifest.totalSize();
    if (total > expect.limits.max_unpacked_bytes)
        return fail(QStringLiteral("the release unpacks to %1 bytes, more than the limit of %2")
                        .arg(total)
                        .arg(expect.limits.max_unpacked_bytes));
    const QString folder = info.absolutePath();
    const QStorageInfo disk(folder);
    // A negative bytesAvailable means the free space is unknown, and the release is then not
    // refused for it. Otherwise the reserve must remain free on top of the unpacked files.
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < total + expect.limits.free_space_reserve)
        return fail(QStringLiteral("the release needs %1 bytes, %2 has %3 free").arg(total).arg(folder).arg(disk.bytesAvailable()));

    // The staging folder lies inside the target folder, so that moving a file into place is
    // normally a rename on one file system. QTemporaryDir deletes it with whatever is left in it
    // on each return from here on.
    QTemporaryDir staging(QDir(folder).filePath(QStringLiteral(".trv470x-update-XXXXXX")));
    if (!staging.isValid())
        return fail(QStringLiteral("cannot create a staging folder in %1").arg(folder));
    for (const ManifestFile& f : manifest.files) {
        const QString dest = QDir(staging.path()).filePath(prefix + f.name);
        if (!QDir().mkpath(QFileInfo(dest).absolutePath()))
            return fail(QStringLiteral("cannot create the folder of %1").arg(f.name));
        const zip_uint64_t index = index_of.value(f.name);
        // The mask picks the execute bits of owner, group and others: 0755 gives 0111, 0644 gives
        // 0. The program is made executable even when the archive holds no such bits.
        const bool unix_exec = (zip_entry::unixMode(zip.get(), index) & 0111) != 0;
        if (!extractChecked(zip.get(), index, f, dest, unix_exec || f.name == manifest.program, error))
            return fail(error);
    }
    if (!moveTree(staging.path(), folder, result.error))
        return result;
    // Reached only after the whole tree has been moved, so a failed attempt leaves the archive
    // where it was.
    QFile::remove(info.absoluteFilePath());
    result.ok = true;
    result.version = manifest.version;
    result.program = QDir(folder).filePath(prefix + manifest.program);
    return result;
}
