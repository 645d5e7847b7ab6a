// The firmware file: its application part, the version comparison, the export name and folder,
// and the export copy.
#include "cwd_guard.h"
#include "firmware_test_util.h"
#include "qt_printers.h"

#include "res/res_control.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// True only if the file opened and took every byte. WriteOnly empties an existing file first, so a
// test can call this again on the same path to replace the content.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that can't be opened reads as an empty array, the same as an empty file, so callers check
// the size or compare the whole content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The result says how the reported version stands to the expected one: a programmer on 2.25 is
// Older when 2.26 is expected. Hardware is compared before software, so {1, 99} is still Older.
// The chip models matter only once both numbers are equal, which is why {2, 27} without models is
// Newer but {2, 26, 4710} is NoMatch. Model order and count must agree too, and a list with fewer
// than two numbers never matches.
TEST(FirmwareVersions, ComparedOverHardwareAndSoftwareVersionOnly)
{
    using M = VexaFirmwareUpdate::VersionMatch;
    const std::vector<int> expected{2, 26, 4710, 4711};
    struct Case {
        std::vector<int> reported;
        M match;
    };
    const Case cases[] = {
        {{2, 26, 4710, 4711}, M::Same},
        {{2, 25, 4710, 4711}, M::Older},
        {{1, 99, 4710, 4711}, M::Older},
        {{3, 0, 4710, 4711}, M::Newer},
        {{2, 27}, M::Newer},
        {{2, 26, 4710}, M::NoMatch},
        {{2, 26, 4711, 4710}, M::NoMatch},
        {{2, 26, 4710, 4711, 4712}, M::NoMatch},
        {{2}, M::NoMatch},
        {{}, M::NoMatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexaFirmwareUpdate::compareVersions(expected, c.reported), c.match)
            << VexaFirmwareFile::versionText(c.reported).toStdString();
    }
}

// A firmware file is checked whole before anything of it is written: sizes, the bootloader part,
// the application part and, when the application carries one, its version tag. Before the mend
// each of the refused files below was written to the programmer (anything larger than 40960
// bytes was). An application without a tag (the programmer maker's own file) is taken: the
// programmer must then report the version list the tool expects.
TEST(FirmwareFile, ImagesAreCheckedBeforeUse)
{
    const QByteArray shipped = readFile(shippedFirmwareFile());
    ASSERT_EQ(shipped.size(), 142864);
    const QByteArray boot = shipped.left(40960);
    const QByteArray app = shipped.mid(40960);
    QByteArray random(200000, Qt::Uninitialized);
    quint32 x = 0x12345678;
    for (char& c : random) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x >> 8);
    }
    // The shipped application with its tag's length field changed to `length`.
    auto withLength = [&](quint32 length) {
        QByteArray a = app;
        const int at = a.indexOf("VXAVER") + 6 + 4 + 2 * 2;
        for (int i = 0; i < 4; ++i)
            a[at + i] = char(length >> (8 * i));
        return a;
    };
    QByteArray no_models = app;
    no_models[no_models.indexOf("VXAVER") + 6 + 3] = 0;
    QByteArray maker = shipped;
    maker.replace("VXAVER", "MAKER!");
    struct Case {
        const char* name;
        QByteArray file;
        const char* says;  // part of the reason; empty: accepted
        bool tagged = true;
    };
    const Case cases[] = {
        {"the shipped file", shipped, ""},
        {"the maker's file, without our tag", maker, "", false},
        {"random data: nothing proves it is no application", random, "", false},
        {"a blank application part", boot + QByteArray(app.size(), '\xff'), "application part"},
        {"a 1-byte application", boot + "A", "has 40961 bytes"},
        {"the bootloader part only", boot, "has 40960 bytes"},
        {"16 MB of zeros", QByteArray(16 * 1024 * 1024, '\0'), "has 16777216 bytes"},
        {"a blank bootloader part", QByteArray(40960, '\xff') + app, "blank"},
        {"an application without its bootloader part", app + app, "holds an application's version tag"},
        {"a truncated copy", shipped.left(120000), "cut or padded"},
        {"a padded copy", shipped + QByteArray(4096, '\xff'), "cut or padded"},
        {"a tag that claims a longer application", boot + withLength(quint32(app.size() + 1)), "cut or padded"},
        {"a tag without chip models", boot + no_models, "version tag is damaged"},
        {"a tag cut off at the end", boot + QByteArray(2000, '\x11') + "VXAVER\x02\x1a", "version tag is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareImage image = VexaFirmwareFile::checkImage(c.file);
        if (!*c.says) {
            ASSERT_TRUE(image.ok) << image.error.toStdString();
            const QByteArray part = c.file.mid(40960);
            EXPECT_EQ(image.app, VexaBytes(part.begin(), part.end()));
            EXPECT_EQ(image.tagged, c.tagged);
            EXPECT_EQ(image.version, (std::vector<int>{2, 26, 4710, 4711}));
            // Untagged, the version is whatever the tool expects; tagged, it is the tag's.
            const std::vector<int> other{3, 1, 5};
            EXPECT_EQ(VexaFirmwareFile::checkImage(c.file, other).version,
                      c.tagged ? (std::vector<int>{2, 26, 4710, 4711}) : other);
        } else {
            EXPECT_FALSE(image.ok);
            EXPECT_TRUE(image.app.empty());
            EXPECT_TRUE(image.error.contains(QLatin1String(c.says))) << image.error.toStdString();
        }
    }

    // From a file: the path is named, and a missing file, a folder or a pipe give no image.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(writeFile(tmp.filePath("cut.bin"), shipped.left(120000)));
    const FirmwareImage cut = VexaFirmwareFile::readImage(tmp.filePath("cut.bin"));
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.error.startsWith(tmp.filePath("cut.bin") + ": ")) << cut.error.toStdString();
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(tmp.filePath("cut.bin")).empty());
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(tmp.filePath("missing")).empty());
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(tmp.path()).empty()); // a folder
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(QString()).empty());
    EXPECT_EQ(VexaFirmwareFile::readImage(shippedFirmwareFile()).version, (std::vector<int>{2, 26, 4710, 4711}));
}

TEST(FirmwareFile, ShippedFileCarriesTheExpectedVersionTag)
{
    const QByteArray whole = readFile(shippedFirmwareFile());
    ASSERT_EQ(whole.size(), 142864);
    const VexaBytes app = shippedAppImage();
    ASSERT_EQ(app.size(), 142864u - 40960u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(app.data()), static_cast<int>(app.size())), whole.mid(40960));
    // "VXAVER", hardware 2, software 26 (LE), two models 4710 and 4711 (LE), in the application
    // part only: the bootloader part carries no version of its own.
    // The application's length follows: 101904 bytes (LE).
    const QByteArray tag = QByteArray("VXAVER") + QByteArray::fromHex("021a000266126712108e0100");
    // indexOf gives -1 for a missing tag, so this comparison fails for that as well as for a tag
    // inside the bootloader part.
    EXPECT_GE(whole.indexOf(tag), 40960);
    // The first place where the letters occur must be the complete tag, which rules out an earlier
    // copy of them.
    EXPECT_EQ(whole.indexOf("VXAVER"), whole.indexOf(tag));
}

TEST(FirmwareFile, ExportNameAndFolder)
{
    // The software version and the models are padded to four digits, the hardware version is not.
    // Longer numbers stay whole, as 40000 does below.
    EXPECT_EQ(VexaFirmwareFile::versionText({2, 26, 4710, 4711}), QStringLiteral("2.0026.4710.4711"));
    EXPECT_EQ(VexaFirmwareFile::versionText({1, 0}), QStringLiteral("1.0000"));
    EXPECT_EQ(VexaFirmwareFile::versionText({}), QString());
    const QString shipped_name = QStringLiteral("res/file/Vexa2.1_bootloader_app.bin");
    EXPECT_EQ(VexaFirmwareFile::exportFileName({2, 26, 4710, 4711}, shipped_name),
              QStringLiteral("VEXA_V2.0026.4710.4711.bin"));
    // The ending comes from the source file's name with its case kept, so a source without one
    // gives an export without one. The dots inside the version are not taken for an ending.
    EXPECT_EQ(VexaFirmwareFile::exportFileName({3, 1}, QStringLiteral("/x/firmware")), QStringLiteral("VEXA_V3.0001"));
    EXPECT_EQ(VexaFirmwareFile::exportFileName({1, 2, 3, 40000}, QStringLiteral("a.BIN")),
              QStringLiteral("VEXA_V1.0002.0003.40000.BIN"));
    EXPECT_EQ(VexaFirmwareFile::exportFolder(1), QStringLiteral("."));
    EXPECT_EQ(VexaFirmwareFile::exportFolder(0), QStringLiteral(".."));
    EXPECT_EQ(VexaFirmwareFile::exportFolder(2), QStringLiteral(".."));
}

TEST(FirmwareFile, ExportPrefersTheWorkingFoldersCopyAndReplacesTheTarget)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Declared after tmp, so it is destroyed before the temporary folder is.
    CwdGuard cwd(tmp.path());
    const ResControl res;
    // Without a copy in the working folder the shipped file is exported.
    EXPECT_EQ(VexaFirmwareFile::exportSource(res), res.getResFileRealPath(VexaFirmwareFile::RES_KEY));
    // Created only after the first exportSource call, which needs a working folder without a local
    // copy.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("res/file")));
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("res/file/Vexa2.1_bootloader_app.bin"));
    ASSERT_TRUE(writeFile(local, "local firmware"));
    EXPECT_EQ(VexaFirmwareFile::exportSource(res), local);

    ASSERT_TRUE(QDir().mkpath(QStringLiteral("out")));
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("out/VEXA_V2.0026.4710.4711.bin"));
    // The old export has 47 bytes and the new one 14, so a copy that wrote over the old file
    // without shortening it would leave a tail that the comparison below finds.
    ASSERT_TRUE(writeFile(target, "an older export that is longer than the new one"));
    // The source is 14 bytes of text and no valid image, yet the export succeeds: it copies the
    // file without the checks of checkImage. The version given here only forms the name.
    const FirmwareExportResult r = VexaFirmwareFile::exportFirmware(local, QStringLiteral("out"), {2, 26, 4710, 4711});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.path, target);
    EXPECT_EQ(readFile(target), QByteArray("local firmware"));

    // Failures say why and leave an existing export as it was.
    const FirmwareExportResult no_source =
        VexaFirmwareFile::exportFirmware(tmp.filePath("missing.bin"), QStringLiteral("out"), {2, 26, 4710, 4711});
    EXPECT_FALSE(no_source.ok);
    EXPECT_TRUE(no_source.error.contains(QStringLiteral("missing.bin")));
    // A missing target folder is an error; the export does not create it.
    const FirmwareExportResult no_folder =
        VexaFirmwareFile::exportFirmware(local, QStringLiteral("no/such/folder"), {2, 26, 4710, 4711});
    EXPECT_FALSE(no_folder.ok);
    EXPECT_FALSE(no_folder.error.isEmpty());
    EXPECT_EQ(readFile(target), QByteArray("local firmware"));
}
