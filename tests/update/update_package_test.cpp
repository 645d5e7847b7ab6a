// Unpacking an update archive: the signed manifest is checked before anything is unpacked, only
// what it lists (and never the tool's own files) is installed, every file is checked against
// its size and SHA-256, the limits hold, and a refused archive changes nothing in the folder.
#include "update/update_package.h"

#include "file_size_limit.h"
#include "qt_printers.h"
#include "test_files.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The program's file name without a folder. The cases put folders in front of it where the layout
// calls for them.
const QString PROGRAM = QStringLiteral("TRV470x Download Tool.AppImage");

// Gives each test a root folder with the download folder dl inside it. The extra level lets a test
// look above dl for files that an archive managed to write outside it.
class UpdatePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The system's temporary folder may be reached through a link. Paths are compared as text
        // below, so the root is resolved once and the other paths are built from it.
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
        m_dl = m_root + "/dl";
        // The archive lies in the folder it is unpacked into, so listings of dl include it until
        // it is deleted.
        m_zip = m_dl + "/trv-0.0.024.zip";
        freshFolder();
        // The usual expectation: 24000 was announced and 23000 is the version to beat. Tests copy
        // m_expect and change the copy, so one case cannot affect the next.
        m_expect.version = 24000;
        m_expect.newer_than = 23000;
    }
    // Deletes and recreates the download folder. Loops call it for each case, because the exact
    // listings at the end would otherwise include what an earlier case left behind.
    void freshFolder()
    {
        QDir(m_dl).removeRecursively();
        ASSERT_TRUE(QDir(m_root).mkpath(QStringLiteral("dl")));
    }
    QTemporaryDir m_tmp;
    QString m_root, m_dl, m_zip;
    // One key pair for the whole test: releases are signed with it, and its public half is what
    // the unpacker is given.
    const TestKeys m_keys = TestKeys::make();
    ReleaseExpectation m_expect;
};

TEST_F(UpdatePackageTest, GoodArchiveIsUnpackedVerifiedAndDeleted)
{
    struct Case {
        const char* name;
        ReleaseSpec spec;
        int newer_than;
        QStringList files;
        QString program;
    };
    ReleaseSpec folder;
    // In this layout the manifest stays at the archive's top and the folder is part of each listed
    // name.
    folder.program = "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage";
    folder.extra = {{"TRV470x Download Tool 0.0.024/support/trv470x-folder-build.marker", ""},
                    {"TRV470x Download Tool 0.0.024/", "", false, true}};
    // The same release as a folder build zipped whole: the manifest beside the program in the
    // archive's one first-level folder, naming the files relative to it.
    ReleaseSpec zipped_folder;
    // Put in front of the names in the archive, while the manifest lists them without it. The
    // extra entry with an empty name therefore becomes the entry for the folder itself.
    zipped_folder.folder = "TRV470x Download Tool 0.0.024/";
    zipped_folder.extra = {{"support/trv470x-folder-build.marker", ""}, {"", "", false, true}};
    ReleaseSpec same_version;
    // Equal to the version to beat in m_expect, so it passes only because its row sets newer_than
    // to -1, which turns that rule off.
    same_version.version = 23000;
    const Case cases[] = {
        {"program at the top", ReleaseSpec(), 23000, {PROGRAM}, PROGRAM},
        {"program one folder down, with a folder entry", folder, 23000,
         {"TRV470x Download Tool 0.0.024", "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage",
          "TRV470x Download Tool 0.0.024/support", "TRV470x Download Tool 0.0.024/support/trv470x-folder-build.marker"},
         "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage"},
        {"manifest in the archive's one first-level folder, with the program", zipped_folder, 23000,
         {"TRV470x Download Tool 0.0.024", "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage",
          "TRV470x Download Tool 0.0.024/support", "TRV470x Download Tool 0.0.024/support/trv470x-folder-build.marker"},
         "TRV470x Download Tool 0.0.024/TRV470x Download Tool.AppImage"},
        {"a plain download takes the announced version even when it is not newer", same_version, -1, {PROGRAM}, PROGRAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        ReleaseExpectation expect = m_expect;
        // The announced version follows the release, as a mismatch is a refusal of its own, tried
        // in the next test.
        expect.version = c.spec.version;
        expect.newer_than = c.newer_than;
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, expect);
        ASSERT_TRUE(r.ok) << qPrintable(r.error);
        // The path is absolute and inside the download folder, with the release's own subfolder
        // kept.
        EXPECT_EQ(r.program, m_dl + "/" + c.program);
        EXPECT_EQ(r.version, c.spec.version);
        // An exact listing, folders included, so a single leftover file would fail the case.
        EXPECT_EQ(filesBelow(m_dl), c.files);  // archive gone, no staging folder, no manifest
        EXPECT_EQ(readAll(r.program), QByteArray::fromStdString(recorderProgram()));
        // The program has to be startable straight after unpacking, so it must come out with its
        // execute permission.
        EXPECT_TRUE(QFileInfo(r.program).isExecutable());
    }
}

TEST_F(UpdatePackageTest, RefusedArchiveChangesNothing)
{
    // The expected text ties a row to the check that should refuse it; without it, a row could
    // pass because some other check failed first.
    struct Case {
        const char* name;
        ReleaseSpec spec;
        const char* error;  // a part of the reason given
    };
    // Applies a change to a default release and returns it, so that a row can be written as a
    // single expression. The parameter is auto, which lets it take any lambda.
    const auto spec = [](auto change) {
        ReleaseSpec s;
        change(s);
        return s;
    };
    // The expected reasons also show what covers what. The signature covers the manifest alone, so
    // a program changed after signing still has a valid signature and is caught by its SHA-256,
    // while a changed manifest fails at the signature.
    const Case cases[] = {
        {"program changed after signing", spec([](ReleaseSpec& s) { s.signature = ReleaseSpec::TAMPERED; }), "SHA-256"},
        {"no signature", spec([](ReleaseSpec& s) { s.signature = ReleaseSpec::MISSING; }), "signature"},
        {"signed with another key", spec([](ReleaseSpec& s) { s.signature = ReleaseSpec::OTHER_KEY; }), "signature"},
        {"manifest changed after signing", spec([](ReleaseSpec& s) { s.signature = ReleaseSpec::ALTERED_MANIFEST; }), "signature"},
        {"no manifest (a program signed alone)", spec([](ReleaseSpec& s) { s.signature = ReleaseSpec::NO_MANIFEST; }), "release.manifest"},
        // The attack of the report: a genuinely signed program plus settings and a record.
        {"unlisted settings file", spec([](ReleaseSpec& s) { s.unlisted = {{"TRV470x Download Tool.ini", "[update]\npublic_key=x\n"}}; }),
         "does not list"},
        {"unlisted record", spec([](ReleaseSpec& s) { s.unlisted = {{"line.csv", ""}}; }), "does not list"},
        {"unlisted harmless file", spec([](ReleaseSpec& s) { s.unlisted = {{"notes.txt", "x"}}; }), "does not list"},
        // Even the publisher's own signature cannot install the tool's own files.
        {"listed tool settings", spec([](ReleaseSpec& s) { s.extra = {{"TRV470x Download Tool.ini", "[update]\n"}}; }), "may not carry"},
        {"listed operator settings", spec([](ReleaseSpec& s) { s.extra = {{"TRV470x Download Tool.temp", "{}"}}; }), "may not carry"},
        {"listed serial store", spec([](ReleaseSpec& s) { s.extra = {{"sub/production.sqlite3", "x"}}; }), "may not carry"},
        {"listed record", spec([](ReleaseSpec& s) { s.extra = {{"records/line.csv", ""}}; }), "may not carry"},
        {"listed supervisor password", spec([](ReleaseSpec& s) { s.extra = {{"TRV470x Download Tool.unlock", "{}"}}; }),
         "may not carry"},
        {"listed record of the installed version",
         spec([](ReleaseSpec& s) { s.extra = {{"TRV470x Download Tool.installed", "{}"}}; }), "may not carry"},
        {"listed store journal", spec([](ReleaseSpec& s) { s.extra = {{"data/line.db-wal", "x"}}; }), "may not carry"},
        {"listed hidden file", spec([](ReleaseSpec& s) { s.extra = {{".profile", "x"}}; }), "may not carry"},
        {"listed file in a hidden folder",
         spec([](ReleaseSpec& s) { s.extra = {{".config/autostart/tool.txt", "x"}}; }), "may not carry"},
        {"listed desktop entry", spec([](ReleaseSpec& s) { s.extra = {{"share/tool.DESKTOP", "[Desktop Entry]\n"}}; }),
         "may not carry"},
        {"hidden file in a zipped folder",
         spec([](ReleaseSpec& s) {
             // The manifest names the file .bashrc and the archive holds it as tool/.bashrc. Being
             // inside a visible folder does not make a hidden name acceptable.
             s.folder = "tool/";
             s.extra = {{".bashrc", "x"}};
         }),
         "may not carry"},
        {"a zipped folder with a file beside it",
         spec([](ReleaseSpec& s) {
             // When the manifest lies in a first-level folder, that folder has to be the whole
             // archive, so an entry next to it is refused.
             s.folder = "tool/";
             s.beside = {{"tool.desktop", "[Desktop Entry]\n"}};
         }),
         "beside"},
        {"a manifest one folder too deep", spec([](ReleaseSpec& s) { s.folder = "a/b/"; }), "release.manifest"},
        {"another version than announced", spec([](ReleaseSpec& s) { s.version = 25000; }), "announced"},
        {"another program", spec([](ReleaseSpec& s) { s.name = "Other Tool"; }), "not of"},
        {"program too deep", spec([](ReleaseSpec& s) { s.program = "a/b/" + PROGRAM.toStdString(); }), "no program"},
        {"manifest lies about a size", spec([](ReleaseSpec& s) {
             s.edit_manifest = [](QJsonObject& m) {
                 QJsonArray files = m.value("files").toArray();
                 QJsonObject f = files[0].toObject();
                 f.insert("size", f.value("size").toDouble() - 1);
                 files[0] = f;
                 m.insert("files", files);
             };
         }),
         "size"},
        {"listed file missing", spec([](ReleaseSpec& s) {
             s.edit_manifest = [](QJsonObject& m) {
                 QJsonArray files = m.value("files").toArray();
                 // A well-formed entry, with a digest of the full 64 digits, so the manifest
                 // itself is accepted and the refusal comes from the archive not holding the file.
                 files.append(QJsonObject{{"name", "lib.so"}, {"size", 1}, {"sha256", QString(64, QLatin1Char('0'))}});
                 m.insert("files", files);
             };
         }),
         "lacks"},
        {"entry with ..", spec([](ReleaseSpec& s) { s.unlisted = {{"../escaped.txt", "x"}}; }), "leaves"},
        {"absolute entry", spec([](ReleaseSpec& s) { s.unlisted = {{"/tmp/escaped.txt", "x"}}; }), "leaves"},
        {"drive letter", spec([](ReleaseSpec& s) { s.unlisted = {{"C:\\escaped.txt", "x"}}; }), "leaves"},
        {"symbolic link", spec([](ReleaseSpec& s) { s.unlisted = {{"lib", "/etc", true}}; }), "link"},
        {"program named with ..", spec([](ReleaseSpec& s) { s.program = "../" + PROGRAM.toStdString(); }), "leaves"},
    };
    // The folder already holds an older program of the same name, settings and a record: a
    // refused archive must not touch them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        // Has the same name as the program in most of the releases, so a file installed too early
        // would overwrite it and be noticed by the content check below.
        QFile old(m_dl + "/" + PROGRAM);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old program");
        // Closed so that the text is on disk before the unpacker runs and before it is read back.
        old.close();
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, m_expect);
        EXPECT_FALSE(r.ok);
        // No path is handed out after a refusal, so a caller has nothing to start by mistake.
        EXPECT_TRUE(r.program.isEmpty());
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << qPrintable(r.error);
        // After a refusal the archive stays where it was, unlike after a success, and no staging
        // folder is left.
        EXPECT_EQ(filesBelow(m_dl), (QStringList{PROGRAM, "trv-0.0.024.zip"}));
        EXPECT_EQ(readAll(m_dl + "/" + PROGRAM), QByteArray("old program"));
        // The same listing taken one level higher: an entry such as ../escaped.txt would appear
        // beside dl and not in it.
        EXPECT_EQ(filesBelow(m_root), (QStringList{"dl", "dl/" + PROGRAM, "dl/trv-0.0.024.zip"}));
    }
}

TEST_F(UpdatePackageTest, AnUpdateNeedsANewerVersion)
{
    // Tries the version to beat itself and one below it: with 23000 as the bound, 23000 is refused
    // as well as 22000.
    for (const int version : {23000, 22000}) {
        SCOPED_TRACE(version);
        freshFolder();
        ReleaseSpec older;
        older.version = version;
        ASSERT_TRUE(writeRelease(m_zip, m_keys, older));
        ReleaseExpectation expect = m_expect;
        // Without this the release would already fail for not being the announced version, and the
        // rule on newer versions would not be reached.
        expect.version = version;  // the server announced it, but it is no update
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, expect);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("not newer")) << qPrintable(r.error);
        EXPECT_EQ(filesBelow(m_dl), QStringList{"trv-0.0.024.zip"});
    }
}

// A genuinely signed release below the highest version installed here is an old one replayed:
// refused even when a version that is not newer was asked for, unless it is a downgrade.
// And a tool that is a folder unpacks beside it: only a release in one first-level folder fits.
TEST_F(UpdatePackageTest, OlderThanInstalledNeedsADowngradeAndAFolderToolTakesOneFolder)
{
    ReleaseSpec top;  // program at the archive's top
    ReleaseSpec program_in_folder;
    program_in_folder.program = "tool/" + PROGRAM.toStdString();
    program_in_folder.extra = {{"tool/lib.so", "x"}};
    // Starts as a copy with the program in tool/, and then its extra file is replaced by one in
    // other/, which makes two first-level folders.
    ReleaseSpec two_folders = program_in_folder;
    two_folders.extra = {{"other/lib.so", "x"}};
    ReleaseSpec zipped_folder;
    zipped_folder.folder = "tool/";
    struct Case {
        const char* name;
        ReleaseSpec spec;
        // The lowest version accepted, or -1 for no lower bound, which is how a downgrade is asked
        // for.
        int at_least;
        bool within_one_folder;
        const char* error;  // nullptr: accepted
    };
    // The lower bound includes its own value: a release of 24000 passes at_least 24000 and fails
    // 24001. This differs from newer_than, where an equal version is refused.
    const Case cases[] = {
        {"below the highest installed", top, 24001, false, "installed already"},
        {"equal to the highest installed", top, 24000, false, nullptr},
        {"below it, as a downgrade", top, -1, false, nullptr},
        {"a folder tool, release at the archive's top", top, -1, true, "outside the release's folder"},
        {"a folder tool, release files in two folders", two_folders, -1, true, "more than one folder"},
        {"a folder tool, program and files in one folder", program_in_folder, -1, true, nullptr},
        {"a folder tool, the folder zipped whole", zipped_folder, -1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        ReleaseExpectation expect = m_expect;
        // Turned off so that the lower bound and the folder rule alone decide these cases.
        expect.newer_than = -1;
        expect.at_least = c.at_least;
        expect.within_one_folder = c.within_one_folder;
        const UnpackResult r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, expect);
        if (!c.error) {
            EXPECT_TRUE(r.ok) << qPrintable(r.error);
            // An accepted release has its archive deleted and its files installed, so the checks
            // for a refusal below do not apply to it.
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << qPrintable(r.error);
        EXPECT_EQ(filesBelow(m_dl), QStringList{"trv-0.0.024.zip"});
    }
}

TEST_F(UpdatePackageTest, LimitsHoldBeforeAnythingIsUnpacked)
{
    // 64 MiB of zeros packs into a few hundred KiB. Files written by this process stop at
    // 1 MiB meanwhile, so anything unpacked before the checks shows as a write failure.
    const std::string zeros(64 * 1024 * 1024, '\0');
    struct Case {
        const char* name;
        ReleaseSpec spec;
        UpdateLimits limits;
        const char* error;
    };
    ReleaseSpec bomb_bad_signature;
    // Both large releases carry the same data and differ in the signature, so the first must be
    // refused for its signature and the second for its size.
    bomb_bad_signature.extra = {{"data.bin", zeros}};
    bomb_bad_signature.signature = ReleaseSpec::OTHER_KEY;
    ReleaseSpec bomb_signed;
    bomb_signed.extra = {{"data.bin", zeros}};
    UpdateLimits small;
    // 16 MiB against 64 MiB of zeros: the size after unpacking has to be what counts, since the
    // packed archive is far below the limit.
    small.max_unpacked_bytes = 16 * 1024 * 1024;
    ReleaseSpec many;
    // Twelve parts are already more than the ten entries allowed below, before the program and the
    // manifest are counted.
    for (int i = 0; i < 12; ++i)
        many.extra.push_back({"part" + std::to_string(i) + ".dat", "x"});
    UpdateLimits few;
    few.max_entries = 10;
    // The release with the wrong signature runs with the default limits, so its refusal does not
    // depend on a lowered one.
    const Case cases[] = {
        {"zip bomb with a wrong signature", bomb_bad_signature, UpdateLimits(), "signature"},
        {"signed release larger than the unpacked limit", bomb_signed, small, "more than the limit"},
        {"more entries than the limit", many, few, "entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        ASSERT_TRUE(writeRelease(m_zip, m_keys, c.spec));
        ReleaseExpectation expect = m_expect;
        expect.limits = c.limits;
        // Declared outside the inner block, so the result can be checked after the file size limit
        // has ended.
        UnpackResult r;
        {
            // Set after the archive has been written and kept to this block, so that it applies to
            // the unpacking alone and not to the files the test writes itself.
            FileSizeLimit limit(1024 * 1024);
            r = UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, expect);
        }
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << qPrintable(r.error);
        // Shows that the refusal came without a partly written file or a staging folder left
        // behind.
        EXPECT_EQ(filesBelow(m_dl), QStringList{"trv-0.0.024.zip"});
    }
    // Within the limits the same release unpacks, each file written whole.
    freshFolder();
    ASSERT_TRUE(writeRelease(m_zip, m_keys, many));
    // The twelve parts refused above pass with the default limits, so it was the lowered entry
    // limit that refused them and not the release's content.
    EXPECT_TRUE(UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, m_expect).ok);
}

TEST_F(UpdatePackageTest, NotAnArchiveOrNoKey)
{
    QFile f(m_zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 1024 equal bytes have none of the structure of a zip archive, so opening it must fail
    // cleanly with a result and not a crash.
    f.write(QByteArray(1024, 'x'));
    f.close();
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_zip, m_keys.public_key, m_expect).ok);
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_dl + "/missing.zip", m_keys.public_key, m_expect).ok);
    // Replaces the junk with a good release, so that the empty key is the one thing wrong in the
    // next call.
    ASSERT_TRUE(writeRelease(m_zip, m_keys, ReleaseSpec()));
    // An empty key must be refused, not taken to mean that the signature need not be checked.
    EXPECT_FALSE(UpdatePackage::unpackAndVerify(m_zip, QByteArray(), m_expect).ok);
    // Checked once after all three calls: none of them unpacked a file, deleted the archive or
    // created the missing one.
    EXPECT_EQ(filesBelow(m_dl), QStringList{"trv-0.0.024.zip"});
}

} // namespace
