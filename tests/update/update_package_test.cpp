// Unpacking an update archive: the program is verified before anything reaches the folder, and
// a refused archive changes nothing there.
#include "update/update_package.h"

#include "qt_printers.h"
#include "test_files.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UpdatePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
        ASSERT_TRUE(QDir(m_root).mkpath(QStringLiteral("dl")));
        m_dl = m_root + "/dl";
        m_zip = m_dl + "/trv-0.0.024.zip";
    }
    QTemporaryDir m_tmp;
    QString m_root, m_dl, m_zip;
    const TestKeys m_keys = TestKeys::make();
};

TEST_F(UpdatePackageTest, GoodArchiveIsUnpackedVerifiedAndDeleted)
{
    struct Case {
        const char* name;
        ReleaseSpec spec;
        QStringList files;
        QString program;
    };
    ReleaseSpec top;
    ReleaseSpec folder;
    folder.program = "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage";
    folder.extra = {{"TRV470x Download Tool 0.0.024/support/trv470x-folder-build.marker", ""}};
    const Case cases[] = {
        {"program at the top", top, {"TRV470x Download Tool.AppImage", "TRV470x Download Tool.AppImage.sig"},
         "TRV470x Download Tool.AppImage"},
        {"program one folder down", folder,
         {"TRV470x Download Tool 0.0.024", "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage",
          "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage.sig", "TRV470x Download Tool 0.0.024/support",
          "TRV470x Download Tool 0.0.024/support/trv470x-folder-build.marker"},
         "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dl).removeRecursively();
        QDir(m_root).mkpath(QStringLiteral("dl"));
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key);
        ASSERT_TRUE(r.ok) << qPrintable(r.error);
        EXPECT_EQ(r.program, m_dl + "/" + c.program);
        EXPECT_EQ(filesBelow(m_dl), c.files);  // archive gone, no staging folder left
        EXPECT_EQ(readAll(r.program), QByteArray::fromStdString(recorderProgram()));
        EXPECT_TRUE(QFileInfo(r.program).isExecutable());
    }
}

TEST_F(UpdatePackageTest, RefusedArchiveChangesNothing)
{
    struct Case {
        const char* name;
        ReleaseSpec spec;
    };
    ReleaseSpec tampered;
    tampered.signature = ReleaseSpec::TAMPERED;
    ReleaseSpec unsigned_program;
    unsigned_program.signature = ReleaseSpec::MISSING;
    ReleaseSpec other_key;
    other_key.signature = ReleaseSpec::OTHER_KEY;
    ReleaseSpec too_deep;
    too_deep.program = "a/b/TRV470x Download Tool.AppImage";
    ReleaseSpec no_program;
    no_program.program = "readme.txt";
    ReleaseSpec parent_step;
    parent_step.extra = {{"../escaped.txt", "x"}};
    ReleaseSpec absolute;
    absolute.extra = {{"/tmp/escaped.txt", "x"}};
    ReleaseSpec drive;
    drive.extra = {{"C:\\escaped.txt", "x"}};
    ReleaseSpec link;
    link.extra = {{"lib", "/etc", true}};
    ReleaseSpec hostile_program;
    hostile_program.program = "../TRV470x Download Tool.AppImage";
    const Case cases[] = {
        {"tampered program", tampered},   {"no signature", unsigned_program}, {"signed with another key", other_key},
        {"program too deep", too_deep},   {"no program", no_program},         {"entry with ..", parent_step},
        {"absolute entry", absolute},     {"drive letter", drive},            {"symbolic link", link},
        {"program named with ..", hostile_program},
    };
    // The folder already holds an older program of the same name: a refused archive must not
    // touch it.
    const QString existing = m_dl + "/TRV470x Download Tool.AppImage";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dl).removeRecursively();
        QDir(m_root).mkpath(QStringLiteral("dl"));
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old program");
        old.close();
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.program.isEmpty());
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(filesBelow(m_dl), (QStringList{"TRV470x Download Tool.AppImage", "trv-0.0.024.zip"}));
        EXPECT_EQ(readAll(existing), QByteArray("old program"));
        EXPECT_EQ(filesBelow(m_root), (QStringList{"dl", "dl/TRV470x Download Tool.AppImage", "dl/trv-0.0.024.zip"}));
    }
}

TEST_F(UpdatePackageTest, NotAnArchiveOrNoKey)
{
    QFile f(m_zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1024, 'x'));
    f.close();
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key).ok);
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_dl + "/missing.zip", m_keys.public_key).ok);
    ASSERT_TRUE(writeRelease(m_zip, m_keys, ReleaseSpec()));
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_zip, QByteArray()).ok);
    EXPECT_EQ(filesBelow(m_dl), QStringList{"trv-0.0.024.zip"});
}

} // namespace
