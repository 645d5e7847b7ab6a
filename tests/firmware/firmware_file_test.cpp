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

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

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

TEST(FirmwareFile, ApplicationImageIsWhatFollowsTheBootloaderPart)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray boot(VexaFirmwareFile::BOOTLOADER_SIZE, '\x11');
    struct Case {
        const char* name;
        QByteArray content; // empty name for "no file at all"
        std::size_t app_size;
    };
    const Case cases[] = {
        {"empty", QByteArray(), 0},
        {"bootloader only", boot, 0},
        {"one byte of application", boot + QByteArray(1, '\x22'), 1},
        {"a short file", QByteArray(100, '\x33'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.content));
        const VexaBytes app = VexaFirmwareFile::readAppImage(path);
        EXPECT_EQ(app.size(), c.app_size);
        if (c.app_size == 1) {
            EXPECT_EQ(app[0], 0x22);
        }
    }
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(tmp.filePath("missing")).empty());
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(tmp.path()).empty()); // a folder
    EXPECT_TRUE(VexaFirmwareFile::readAppImage(QString()).empty());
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
    const QByteArray tag = QByteArray("VXAVER") + QByteArray::fromHex("021a000266126712");
    EXPECT_GE(whole.indexOf(tag), 40960);
    EXPECT_EQ(whole.indexOf("VXAVER"), whole.indexOf(tag));
}

TEST(FirmwareFile, ExportNameAndFolder)
{
    EXPECT_EQ(VexaFirmwareFile::versionText({2, 26, 4710, 4711}), QStringLiteral("2.0026.4710.4711"));
    EXPECT_EQ(VexaFirmwareFile::versionText({1, 0}), QStringLiteral("1.0000"));
    EXPECT_EQ(VexaFirmwareFile::versionText({}), QString());
    const QString shipped_name = QStringLiteral("res/file/Vexa2.1_bootloader_app.bin");
    EXPECT_EQ(VexaFirmwareFile::exportFileName({2, 26, 4710, 4711}, shipped_name),
              QStringLiteral("VEXA_V2.0026.4710.4711.bin"));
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
    CwdGuard cwd(tmp.path());
    const ResControl res;
    // Without a copy in the working folder the shipped file is exported.
    EXPECT_EQ(VexaFirmwareFile::exportSource(res), res.getResFileRealPath(VexaFirmwareFile::RES_KEY));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("res/file")));
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("res/file/Vexa2.1_bootloader_app.bin"));
    ASSERT_TRUE(writeFile(local, "local firmware"));
    EXPECT_EQ(VexaFirmwareFile::exportSource(res), local);

    ASSERT_TRUE(QDir().mkpath(QStringLiteral("out")));
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("out/VEXA_V2.0026.4710.4711.bin"));
    ASSERT_TRUE(writeFile(target, "an older export that is longer than the new one"));
    const FirmwareExportResult r = VexaFirmwareFile::exportFirmware(local, QStringLiteral("out"), {2, 26, 4710, 4711});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.path, target);
    EXPECT_EQ(readFile(target), QByteArray("local firmware"));

    // Failures say why and leave an existing export as it was.
    const FirmwareExportResult no_source =
        VexaFirmwareFile::exportFirmware(tmp.filePath("missing.bin"), QStringLiteral("out"), {2, 26, 4710, 4711});
    EXPECT_FALSE(no_source.ok);
    EXPECT_TRUE(no_source.error.contains(QStringLiteral("missing.bin")));
    const FirmwareExportResult no_folder =
        VexaFirmwareFile::exportFirmware(local, QStringLiteral("no/such/folder"), {2, 26, 4710, 4711});
    EXPECT_FALSE(no_folder.ok);
    EXPECT_FALSE(no_folder.error.isEmpty());
    EXPECT_EQ(readFile(target), QByteArray("local firmware"));
}
