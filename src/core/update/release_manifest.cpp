/*
 * Builds, reads and signs the list of files that make up a release, and decides which file names a
 * release may carry. Signing walks a folder, hashes each file to be listed into a ReleaseManifest,
 * turns that into JSON and signs exactly those bytes. Reading goes the other way, from JSON bytes
 * to a ReleaseManifest, and gives an empty one at the first thing that does not fit. Both
 * directions apply isAcceptableName, which in turn refuses what isProtectedName covers, so a name
 * refused on reading is refused on signing too.
 */
#include "update/release_manifest.h"

#include "fun/atomic_file.h"
#include "fun/function.h"

#include "unlock/unlock_password.h"
#include "update/installed_version.h"
#include "update/release_signature.h"
#include "update/sha256.h"
#include "version/version.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

const QString ReleaseManifest::FILE_NAME = QStringLiteral("release.manifest");
const QString ReleaseManifest::SIGNATURE_NAME = QStringLiteral("release.manifest.sig");

namespace {

// parse compares the list's length with this before its loop, so an oversized list is refused
// without going through its items.
constexpr int MAX_FILES = 100000;

// A SHA-256 is 32 bytes, hence 64 digits, in either case. QByteArray::fromHex skips characters
// that are not hex digits instead of failing, so parse needs this check first: a digest with a
// stray character would otherwise become a shorter byte string without any error.
bool isHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

} // namespace

bool ReleaseManifest::isProtectedName(const QString& name)
{
    // Only the last step of the path counts, in lower case, so "conf/Tool.INI" is judged as
    // "tool.ini" and refused by its suffix.
    const QString base = name.section(QLatin1Char('/'), -1).toLower();
    const QString settings = Version().config_file_name.toLower();
    // The operator's settings (and the copies kept of a damaged one), the tool settings and
    // every configuration file, the supervisor's password hash, a release signing key, the record
    // of the highest version installed, the serial store with its journals (whatever its name),
    // and the records.
    if (base.startsWith(settings) || base.startsWith(QStringLiteral("production.sqlite3")) ||
        base == UnlockPassword::FILE_NAME.toLower() || base == InstalledVersion::FILE_NAME.toLower() ||
        base == ReleaseSignature::SECRET_KEY_FILE.toLower())
        return true;
    // These are compared with a lower-case name, so they must be in lower case themselves. The
    // ones with a hyphen catch SQLite's side files, whose names extend the database's:
    // "store.db-wal" does not end in ".db" but does end in "-wal".
    static const char* const SUFFIXES[] = {".ini", ".temp", ".csv", ".unlock", ".installed", ".sqlite3", ".sqlite",
                                           ".db", "-wal", "-shm", "-journal", ".part"};
    for (const char* suffix : SUFFIXES) {
        if (base.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

bool ReleaseManifest::isAcceptableName(const QString& name)
{
    // A leading slash would make the name absolute. A backslash separates folders on Windows and
    // would pass unseen through the split at '/' below.
    if (name.isEmpty() || name.size() > 1024 || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // The colon is refused because on Windows it marks a drive ("C:x") or an alternate data
    // stream.
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char(':'))
            return false;
    }
    // No hidden file or folder (a shell's start file, a desktop's autostart folder) and no
    // desktop entry: an update writes the program's own files, nothing a desktop or shell runs.
    const QStringList steps = name.split(QLatin1Char('/'));
    // The split keeps empty steps, so "a//b" and "a/" are refused here as well as "../x".
    for (const QString& step : steps) {
        if (step.isEmpty() || step.startsWith(QLatin1Char('.')))
            return false;
    }
    if (steps.last().endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        return false;
    // The manifest cannot list itself, as its own hash would have to be part of the text being
    // hashed. The whole name is compared, so only the two files at the top are meant:
    // "docs/release.manifest" passes this test.
    if (name == FILE_NAME || name == SIGNATURE_NAME)
        return false;
    return !isProtectedName(name);
}

QByteArray ReleaseManifest::toJson() const
{
    QJsonArray list;
    for (const ManifestFile& f : files) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        // JSON numbers are handled as doubles, which hold whole numbers exactly up to 2^53, about
        // 9.007e15. The limit of 9.0e15 in parse lies just below that.
        o.insert(QStringLiteral("size"), double(f.size));
        o.insert(QStringLiteral("sha256"), QString::fromLatin1(f.sha256.toHex()));
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), FORMAT);
    root.insert(QStringLiteral("name"), name);
    root.insert(QStringLiteral("version"), version);
    root.insert(QStringLiteral("program"), program);
    root.insert(QStringLiteral("files"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

ReleaseManifest ReleaseManifest::parse(const QByteArray& bytes, QString* error)
{
    // The result of a failure has an empty file list, and that is how a caller can tell it: a
    // successful parse has at least one file, since the program must be among them.
    const auto fail = [error](const QString& why) {
        if (error)
            *error = QStringLiteral("the manifest %1").arg(why);
        return ReleaseManifest();
    };
    if (bytes.size() > MAX_BYTES)
        return fail(QStringLiteral("is too large"));
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("is not a JSON object"));
    const QJsonObject root = doc.object();
    // A missing or non-numeric format becomes -1 and is refused like a foreign one.
    if (root.value(QStringLiteral("format")).toInt(-1) != FORMAT)
        return fail(QStringLiteral("has another format than %1").arg(FORMAT));
    const QJsonValue version = root.value(QStringLiteral("version"));
    const double v = version.toDouble(-1);
    // The range is tested before the cast, so the value fits both qint64 and the int it is stored
    // in. Comparing with the truncated value refuses fractions: 24000.5 truncates to 24000, which
    // differs.
    if (!version.isDouble() || v < 0 || v > 2147483647.0 || v != double(qint64(v)))
        return fail(QStringLiteral("has no version"));
    ReleaseManifest m;
    m.version = int(v);
    m.name = root.value(QStringLiteral("name")).toString();
    m.program = root.value(QStringLiteral("program")).toString();
    if (m.name.isEmpty())
        return fail(QStringLiteral("names no program"));
    const QJsonValue files = root.value(QStringLiteral("files"));
    if (!files.isArray() || files.toArray().size() > MAX_FILES)
        return fail(QStringLiteral("has no usable file list"));
    QSet<QString> seen;
    for (const QJsonValue& item : files.toArray()) {
        const QJsonObject o = item.toObject();
        ManifestFile f;
        f.name = o.value(QStringLiteral("name")).toString();
        const QJsonValue size = o.value(QStringLiteral("size"));
        const double s = size.toDouble(-1);
        const QString digest = o.value(QStringLiteral("sha256")).toString();
        if (!isAcceptableName(f.name))
            return fail(QStringLiteral("lists a file a release may not carry: \"%1\"").arg(f.name));
        if (!size.isDouble() || s < 0 || s > 9.0e15 || s != double(qint64(s)) || !isHexDigest(digest))
            return fail(QStringLiteral("has no usable size or SHA-256 for \"%1\"").arg(f.name));
        // Compared in lower case because "Tool.exe" and "tool.exe" are one file on a file system
        // that ignores case.
        if (seen.contains(f.name.toLower()))
            return fail(QStringLiteral("lists \"%1\" twice").arg(f.name));
        seen.insert(f.name.toLower());
        f.size = qint64(s);
        f.sha256 = QByteArray::fromHex(digest.toLatin1());
        m.files.push_back(f);
    }
    // This has to follow the loop, because find searches the completed list.
    if (!Function::isProgramName(m.program) || !m.find(m.program))
        return fail(QStringLiteral("names no program among its files"));
    return m;
}

const ManifestFile* ReleaseManifest::find(const QString& file) const
{
    // The match is exact, including case. The pointer leads into `files`, so it holds only while
    // that vector is neither changed nor destroyed.
    const auto it = std::find_if(files.begin(), files.end(), [&](const ManifestFile& f) { return f.name == file; });
    return it == files.end() ? nullptr : &*it;
}

qint64 ReleaseManifest::totalSize() const
{
    qint64 total = 0;
    for (const ManifestFile& f : files)
        total += f.size;
    return total;
}

SignedRelease ReleaseSigner::signFolder(const QString& dir, int version, const QByteArray& secret_key)
{
    SignedRelease out;
    const QFileInfo dir_info(QDir::current().absoluteFilePath(dir));
    // isDir follows a link to its target, so a link to a folder needs the second test.
    if (!dir_info.isDir() || dir_info.isSymLink()) {
        out.error = QStringLiteral("%1 is not a folder").arg(dir);
        return out;
    }
    if (version < 0) {
        out.error = QStringLiteral("the version must be a number of at least 0");
        return out;
    }
    const QDir root(dir_info.absoluteFilePath());
    ReleaseManifest m;
    m.name = Version().name;
    m.version = version;
    QStringList names;
    // Hidden and system entries are asked for so that they are met and refused below, rather than
    // left out of the release unnoticed.
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = root.relativeFilePath(path);
        // Tested before isDir and isFile, which look at a link's target: a link to a file would
        // otherwise be listed as a regular file.
        if (info.isSymLink()) {
            out.error = QStringLiteral("%1 is a symbolic link; a release holds none").arg(rel);
            return out;
        }
        if (info.isDir())
            continue;
        if (!info.isFile()) {
            out.error = QStringLiteral("%1 is not a regular file").arg(rel);
            return out;
        }
        if (rel == ReleaseManifest::FILE_NAME || rel == ReleaseManifest::SIGNATURE_NAME)
            continue;  // an earlier signing is replaced
        if (!ReleaseManifest::isAcceptableName(rel)) {
            out.error = QStringLiteral("%1 is a file an update never installs (a hidden file, a desktop entry, "
                                       "settings, secrets, serial store, records, configuration files) or has an "
                                       "unusable name")
                            .arg(rel);
            return out;
        }
        names << rel;
    }
    // The iterator promises no order. Sorting makes the manifest's text independent of how the
    // file system returns its entries.
    names.sort();
    QStringList programs;
    for (const QString& rel : names) {
        ManifestFile f;
        f.name = rel;
        f.sha256 = Sha256::ofFile(root.filePath(rel), &f.size);
        if (f.sha256.isEmpty()) {
            out.error = QStringLiteral("cannot read %1").arg(rel);
            return out;
        }
        m.files.push_back(f);
        if (Function::isProgramName(rel))
            programs << rel;
    }
    if (programs.size() != 1) {
        out.error = programs.isEmpty()
            ? QStringLiteral("%1 holds no program (.AppImage or .exe) at its top or one folder down").arg(dir)
            : QStringLiteral("%1 holds more than one program: %2").arg(dir, programs.join(QStringLiteral(", ")));
        return out;
    }
    m.program = programs.first();
    // The same buffer is signed and written, because the signature covers the exact bytes, white
    // space included.
    const QByteArray json = m.toJson();
    const QByteArray sig = ReleaseSignature::signBytes(json, secret_key);
    if (sig.isEmpty()) {
        out.error = QStringLiteral("cannot sign the manifest");
        return out;
    }
    const auto write = [&out](const QString& path, const QByteArray& bytes) {
        QString error;
        if (!writeFileAtomically(path, bytes, &error)) {
            out.error = error;
            return false;
        }
        return true;
    };
    out.manifest_path = root.filePath(ReleaseManifest::FILE_NAME);
    out.signature_path = root.filePath(ReleaseManifest::SIGNATURE_NAME);
    // The paths are filled in before the writes, so they are set even when a write fails; only
    // `ok` tells that both files were written.
    if (!write(out.manifest_path, json) || !write(out.signature_path, sig))
        return out;
    out.manifest = m;
    out.ok = true;
    return out;
}
