// Function::unzipAppFile on libzip: every entry is confined to the target folder.
#include "fun/function.h"
#include "fun/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// True when `path` (existing) resolves to a place inside `root_canonical`.
bool staysInside(const QString& path, const QString& root_canonical)
{
    // canonicalFilePath follows links and returns an empty string for a path that does not exist,
    // so a missing path counts as outside. The slash added to the root keeps siblings out: with
    // root /a/out, the path /a/out2/x does not match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == root_canonical || canonical.startsWith(root_canonical + QLatin1Char('/')));
}

// Writes the data of one entry to dest, whose parent folder must exist already. A failure midway
// leaves the partly written file in place.
bool extractEntry(zip_t* zip, zip_uint64_t index, const QString& dest, quint32 unix_mode)
{
    QFileInfo info(dest);
    // An existing link is removed, not opened, because opening it would write to the file it
    // points to. isSymLink comes first since exists() follows links and is false for one whose
    // target is gone.
    if (info.isSymLink() || info.isFile()) {
        if (!QFile::remove(dest))
            return false;
    } else if (info.exists()) {
        return false; // a folder stands where the file goes
    }
    ZipEntryFile in(zip, index);
    if (!in.get())
        return false;
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    char buf[65536];
    for (;;) {
        // A negative count is a read error and zero is the end of the entry, so the two must be
        // told apart before writing.
        const zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buf, n) != n)
            return false;
    }
    // QFile buffers writes, so a full disk may show up only here; without the check a truncated
    // file would count as extracted.
    if (!out.flush())
        return false;
    out.close();
#ifndef Q_OS_WIN
    // Any of the three execute bits is enough: 0100755 & 0111 is nonzero, 0100644 & 0111 is 0.
    // Only the owner gains the right to run the file. An archive not made on Unix has mode 0 and
    // changes nothing.
    if (unix_mode & 0111)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#else
    (void)unix_mode;
#endif
    return true;
}

} // namespace

bool Function::isProgramName(const QString& name)
{
    // Counts '/' only, so the name must come normalised as from confinedEntryName: "app/tool.exe"
    // has one and passes, "app/bin/tool.exe" has two and does not.
    if (name.count(QLatin1Char('/')) > 1)
        return false;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return true;
#ifndef Q_OS_WIN
    if (name.endsWith(QLatin1String(".appimage"), Qt::CaseInsensitive))
        return true;
#endif
    return false;
}

QString Function::confinedEntryName(const QString& entry)
{
    QString name = entry;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes are already '/' here, so "C:\tools\a.exe" becomes "/tools/a.exe", and the split
    // then drops the empty first part, giving "tools/a.exe".
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        name.remove(0, 2);
    QStringList kept;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // ".." is dropped, not resolved against the part before it: "a/../b.exe" gives "a/b.exe"
        // and "../../x" gives "x".
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

UnzipResult Function::unzipAppFile(const QString& zip_file, const QString& out_dir) const
{
    const UnzipResult failed{false, QString()};
    if (zip_file.isEmpty() || !QFileInfo(zip_file).isFile())
        return failed;
    ZipArchive archive(zip_file);
    if (!archive.get())
        return failed;

    const QString target = out_dir.isEmpty() ? QFileInfo(zip_file).absolutePath() : getAbspath(out_dir);
    if (!QDir().mkpath(target))
        return failed;
    // The folder must exist before this call, hence mkpath first. staysInside compares resolved
    // paths, so the root has to be free of links too.
    const QString root = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty())
        return failed;

    QString exe_path;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return failed;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return failed;
        const QString raw = QString::fromUtf8(st.name);
        const quint32 unix_mode = zip_entry::unixMode(archive.get(), i);
        if (zip_entry::isSymlink(unix_mode))
            continue; // links are never created: they could point anywhere

        const QString rel = confinedEntryName(raw);
        if (rel.isEmpty())
            continue;
        // Tested on the raw name because confinedEntryName strips the trailing separator that
        // marks a folder.
        const bool is_dir = raw.endsWith(QLatin1Char('/')) || raw.endsWith(QLatin1Char('\\'))
            || zip_entry::isDir(unix_mode);
        const QString dest = root + QLatin1Char('/') + rel;
        const QString parent = is_dir ? dest : QFileInfo(dest).absolutePath();
        // Creates folders that have no entry of their own. The check follows mkpath because only
        // an existing folder can be resolved; it catches a link already on disk that leads out of
        // the root.
        if (!QDir().mkpath(parent) || !staysInside(parent, root))
            return failed;
        if (is_dir)
            continue;

        // A later match replaces an earlier one. The path is built on target, not root, so the
        // caller gets the folder as it was named, with links unresolved.
        if (isProgramName(rel))
            exe_path = QDir(target).filePath(rel);
        if (!extractEntry(archive.get(), i, dest, unix_mode))
            return failed;
    }
    // The extracted files stay on disk even though the result is a failure.
    if (exe_path.isEmpty())
        return failed;
    return UnzipResult{true, exe_path};
}
