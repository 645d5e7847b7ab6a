// The release manifest: what its reader refuses, and what signing a release folder writes,
// checked against hashes computed here with libsodium and a signature checked with libsodium.
#include "update/release_manifest.h"

#include "qt_printers.h"
#include "test_files.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the manifest text for a release holding the program and one extra file, lib/support.so,
// with change applied to its JSON object. Passing nullptr gives an empty std::function, which
// leaves the manifest as generated. The program is entry 0 of the list and the extra file entry 1;
// the tests below rely on that order.
QByteArray manifestWith(const std::function<void(QJsonObject&)>& change)
{
    ReleaseSpec spec;
    spec.extra = {{"lib/support.so", "abc"}};
    spec.edit_manifest = change;
    return releaseManifest(spec);
}

// Returns a copy of entry 0, so editing the result leaves m alone until setFirstFile puts it back.
QJsonObject firstFile(const QJsonObject& m)
{
    return m.value("files").toArray().at(0).toObject();
}

// Qt's JSON values are copied out, not referenced, so the changed array has to be inserted again
// under its key. The list must already hold an entry, because files[0] replaces one and does not
// add one.
void setFirstFile(QJsonObject& m, const QJsonObject& f)
{
    QJsonArray files = m.value("files").toArray();
    files[0] = f;
    m.insert("files", files);
}

// Reads entry 0, sets one key and writes the entry back; the other keys of the entry and the rest
// of the list stay as they were.
void setFirstFileKey(QJsonObject& m, const char* key, const QJsonValue& value)
{
    QJsonObject f = firstFile(m);
    f.insert(key, value);
    setFirstFile(m, f);
}

TEST(ReleaseManifestTest, ReaderTakesAWellFormedManifestOnly)
{
    QString error;
    const ReleaseManifest good = ReleaseManifest::parse(manifestWith(nullptr), &error);
    // An assertion that ends the test here, because files[1] is read below and a refused manifest
    // has an empty list. The reader's reason is printed on failure.
    ASSERT_EQ(good.files.size(), 2u) << qPrintable(error);
    EXPECT_EQ(good.name, QStringLiteral("TRV470x Download Tool"));
    EXPECT_EQ(good.version, 24000);
    EXPECT_EQ(good.program, QStringLiteral("TRV470x Download Tool.AppImage"));
    EXPECT_EQ(good.files[1].name, QStringLiteral("lib/support.so"));
    EXPECT_EQ(good.files[1].size, 3);
    EXPECT_EQ(QString::fromLatin1(good.files[1].sha256.toHex()), sha256Hex("abc"));
    // The sum over both entries: the program's own length plus the 3 bytes of "abc".
    EXPECT_EQ(good.totalSize(), qint64(recorderProgram().size()) + 3);

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
    };
    // Makes an edit that renames entry 0. The pointer is captured by value and points to a string
    // literal, so it is still valid when the edit runs later.
    const auto name = [](const char* n) { return [n](QJsonObject& m) { setFirstFileKey(m, "name", n); }; };
    // Edits that must each lead to a refusal. A SHA-256 in hex is 64 digits, so the digest rows
    // try 63 valid digits and then 64 characters that are not hex. Upper case does not get round
    // the rules on names, as x/LINE.CSV shows.
    const Case cases[] = {
        {"another format", [](QJsonObject& m) { m.insert("format", 2); }},
        {"no version", [](QJsonObject& m) { m.remove("version"); }},
        {"version as text", [](QJsonObject& m) { m.insert("version", "24000"); }},
        {"negative version", [](QJsonObject& m) { m.insert("version", -1); }},
        {"fractional version", [](QJsonObject& m) { m.insert("version", 24000.5); }},
        {"no name", [](QJsonObject& m) { m.remove("name"); }},
        {"files not a list", [](QJsonObject& m) { m.insert("files", QJsonObject()); }},
        {"program not listed", [](QJsonObject& m) { m.insert("program", "other.AppImage"); }},
        {"program not a program", [](QJsonObject& m) { m.insert("program", "lib/support.so"); }},
        {"parent step", name("../x.AppImage")},
        {"absolute", name("/x.AppImage")},
        {"backslash", name("a\\x.AppImage")},
        {"empty step", name("a//x.AppImage")},
        {"drive letter", name("C:x.AppImage")},
        {"control character", name("a\x1b.AppImage")},
        {"the manifest itself", name("release.manifest")},
        {"tool settings", name("TRV470x Download Tool.ini")},
        {"operator settings copy", name("TRV470x Download Tool.temp.damaged-20250101")},
        {"serial store journal", name("data/production.sqlite3-wal")},
        {"record", name("x/LINE.CSV")},
        {"supervisor password", name("TRV470x Download Tool.unlock")},
        {"release signing key", name("keys/release.key")},
        {"hidden file", name(".bashrc")},
        {"file in a hidden folder", name("share/.config/autostart/x.sh")},
        {"desktop entry", name("share/applications/tool.desktop")},
        {"negative size", [](QJsonObject& m) { setFirstFileKey(m, "size", -1); }},
        {"size as text", [](QJsonObject& m) { setFirstFileKey(m, "size", "5"); }},
        {"short digest", [](QJsonObject& m) { setFirstFileKey(m, "sha256", QString(63, QLatin1Char('a'))); }},
        {"digest not hex", [](QJsonObject& m) { setFirstFileKey(m, "sha256", QString(64, QLatin1Char('g'))); }},
        {"listed twice (case aside)", [](QJsonObject& m) {
             // Appends a copy of entry 0 with its name in upper case. Size and digest stay valid,
             // so the clash of names is what sets this entry apart: two names that differ only in
             // case would be one file on a file system that ignores case.
             QJsonArray files = m.value("files").toArray();
             QJsonObject f = files[0].toObject();
             f.insert("name", f.value("name").toString().toUpper());
             files.append(f);
             m.insert("files", files);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that a message left by the row before cannot pass for this
        // one's.
        error.clear();
        // The reader returns a manifest by value, and an empty file list is how a refusal shows.
        EXPECT_TRUE(ReleaseManifest::parse(manifestWith(c.change), &error).files.empty());
        EXPECT_FALSE(error.isEmpty());
    }
    // Input that never gets as far as the fields: no bytes, an array where an object is needed, an
    // object cut short, and 2 MiB of blanks.
    for (const QByteArray& junk : {QByteArray(), QByteArray("[]"), QByteArray("{"), QByteArray(2 * 1024 * 1024, ' ')})
        EXPECT_TRUE(ReleaseManifest::parse(junk, &error).files.empty());
}

TEST(ReleaseManifestTest, SigningAFolderListsEveryFileAndSignsTheManifest)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("rel");
    ASSERT_TRUE(QDir().mkpath(dir + "/TRV470x Download Tool 0.0.024/lib"));
    // Writes one file below the release folder, whose subfolders must exist already. The file is
    // closed when f goes out of scope, so its content is on disk before signing starts.
    const auto put = [&](const QString& rel, const QByteArray& data) {
        QFile f(dir + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    put("TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage", "program");
    // 70000 bytes is more than 64 KiB (65536), so a hash taken over a first block of that size
    // would not match.
    put("TRV470x Download Tool 0.0.024/lib/a.so", QByteArray(70000, 'a'));
    put("desc.md", "");
    put("release.manifest", "stale");  // an earlier signing is replaced, not listed
    const TestKeys keys = TestKeys::make();

    const SignedRelease r = ReleaseSigner::signFolder(dir, 24000, keys.secret_key);
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    // The raw bytes are kept because the signature covers the manifest exactly as written; parsing
    // and writing it again could change the bytes.
    const QByteArray manifest = readAll(dir + "/release.manifest");
    const QByteArray sig = readAll(dir + "/release.manifest.sig");
    // Must hold before the check below, which reads crypto_sign_BYTES bytes through a bare pointer
    // whatever the array's real length is.
    ASSERT_EQ(sig.size(), crypto_sign_BYTES);
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                          reinterpret_cast<const unsigned char*>(manifest.constData()),
                                          static_cast<unsigned long long>(manifest.size()),
                                          reinterpret_cast<const unsigned char*>(keys.public_key.constData())),
              0);
    const QJsonObject m = QJsonDocument::fromJson(manifest).object();
    EXPECT_EQ(m.value("version").toInt(), 24000);
    EXPECT_EQ(m.value("name").toString(), QStringLiteral("TRV470x Download Tool"));
    EXPECT_EQ(m.value("program").toString(), QStringLiteral("TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage"));
    QStringList listed;
    for (const QJsonValue& v : m.value("files").toArray()) {
        const QJsonObject f = v.toObject();
        listed << f.value("name").toString();
        // Names in the manifest are relative to the signed folder, so each one leads back to its
        // file, and size and hash are taken afresh from the disk.
        const QByteArray data = readAll(dir + "/" + f.value("name").toString());
        EXPECT_EQ(f.value("size").toInt(), data.size());
        EXPECT_EQ(f.value("sha256").toString(), sha256Hex(data.toStdString()));
    }
    // The order is compared too. Capital T (0x54) sorts before small d (0x64), so the folder's
    // files come before desc.md. The empty desc.md is listed like the others, while the stale
    // release.manifest is not.
    EXPECT_EQ(listed, (QStringList{"TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage",
                                   "TRV470x Download Tool 0.0.024/lib/a.so", "desc.md"}));

    // A link in the folder is refused, and so is a folder without a program.
    ASSERT_TRUE(QFile::link("/etc/passwd", dir + "/passwd"));
    EXPECT_FALSE(ReleaseSigner::signFolder(dir, 24000, keys.secret_key).ok);
    // The link has to go first, or the next refusal could be put down to it and not to the missing
    // program.
    QFile::remove(dir + "/passwd");
    QFile::remove(dir + "/TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage");
    const SignedRelease none = ReleaseSigner::signFolder(dir, 24000, keys.secret_key);
    EXPECT_FALSE(none.ok);
    // Checking the reason shows that the missing program caused the refusal, as files to sign are
    // still there.
    EXPECT_TRUE(none.error.contains("no program")) << qPrintable(none.error);
}

} // namespace
