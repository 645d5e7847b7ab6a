// unzipAppFile: the program entry rule and confinement of hostile entry names.
#include "fun/function.h"
#include "test_files.h"
#include "test_zip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Entry = ZipEntry;

// Gives each test a fresh root with two sibling folders: "dl" holds the archive and is the default
// target, and "outside" is where nothing may ever appear through extraction.
class UnzipAppFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The temporary folder may be reached through a link. The canonical path lets the tests
        // compare returned paths as plain text.
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
        ASSERT_TRUE(QDir(m_root).mkpath("dl"));
        ASSERT_TRUE(QDir(m_root).mkpath("outside"));
        m_dl = m_root + "/dl";
        m_zip = m_dl + "/new.zip";
    }
    // The archive lies in the target folder itself, so it is taken off the list before comparing.
    QStringList extracted() const
    {
        QStringList all = filesBelow(m_dl);
        all.removeAll("new.zip");
        return all;
    }

    QTemporaryDir m_tmp;
    QString m_root, m_dl, m_zip;
    const Function m_fun;
};

TEST_F(UnzipAppFile, ProgramAtTopOrOneFolderDown)
{
    struct Case {
        std::vector<Entry> entries;
        bool ok;
        const char* exe; // relative to the target folder
    };
    // The extension counts in either case, and the program may lie at the top or one folder down.
    // With a.exe, tool/b.exe and x/y/c.exe, the first two qualify and the later tool/b.exe is
    // reported; c.exe is too deep.
    const Case cases[] = {
        {{{"tool/app.exe", "MZ1"}, {"tool/readme.txt", "r"}}, true, "tool/app.exe"},
        {{{"App.EXE", "MZ"}}, true, "App.EXE"},
        {{{"tool/sub/app.exe", "MZ"}}, false, nullptr},
        {{{"a.exe", "1"}, {"tool/b.exe", "2"}, {"x/y/c.exe", "3"}}, true, "tool/b.exe"},
        {{{"readme.txt", "r"}}, false, nullptr},
        {{{"../tool/app.exe", "MZ"}}, true, "tool/app.exe"}, // judged after confinement
    };
    // The target is not emptied between cases. tool/app.exe from the first case is still there
    // when the third expects no program, so the answer must come from the entries of the archive
    // and not from the files on disk.
    for (const Case& c : cases) {
        ASSERT_TRUE(writeZip(m_zip, c.entries));
        const UnzipResult r = m_fun.unzipAppFile(m_zip);
        EXPECT_EQ(r.ok, c.ok) << c.entries.front().name;
        EXPECT_EQ(r.exe_path, c.exe ? m_dl + "/" + c.exe : QString()) << c.entries.front().name;
    }
    // Everything is extracted even when no program was found.
    ASSERT_TRUE(writeZip(m_zip, {{"tool/sub/app.exe", "MZ"}, {"tool/sub/lib.dll", "L"}}));
    EXPECT_FALSE(m_fun.unzipAppFile(m_zip).ok);
    EXPECT_EQ(readAll(m_dl + "/tool/sub/lib.dll"), QByteArray("L"));
}

TEST_F(UnzipAppFile, ExtractsEverythingAndOverwrites)
{
    // The first entry is the folder itself. The data of x.bin starts with a zero byte, so its
    // length is given; as a C string it would be empty.
    ASSERT_TRUE(writeZip(m_zip, {{"tool/", "", false, true}, {"tool/app.exe", "new program"}, {"tool/data/x.bin", std::string("\0\1\2", 3)}}));
    QDir(m_dl).mkpath("tool");
    QFile old(m_dl + "/tool/app.exe");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content has 32 bytes and the new 11, so a file overwritten without being truncated
    // would keep an old tail and fail the comparison.
    old.write("an older and longer program file");
    old.close();

    const UnzipResult r = m_fun.unzipAppFile(m_zip);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(readAll(m_dl + "/tool/app.exe"), QByteArray("new program"));
    EXPECT_EQ(readAll(m_dl + "/tool/data/x.bin"), QByteArray("\0\1\2", 3));
}

TEST_F(UnzipAppFile, OutDirIsTakenAgainstTheWorkingFolder)
{
    ASSERT_TRUE(writeZip(m_zip, {{"tool/app.exe", "MZ"}}));
    const QString old_cwd = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back right after the call,
    // before any check. "out/here" does not exist yet and must be created below the working
    // folder, not beside the archive.
    QDir::setCurrent(m_root);
    const UnzipResult r = m_fun.unzipAppFile(m_zip, "out/here");
    QDir::setCurrent(old_cwd);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.exe_path, m_root + "/out/here/tool/app.exe");
    EXPECT_EQ(readAll(m_root + "/out/here/tool/app.exe"), QByteArray("MZ"));
}

TEST_F(UnzipAppFile, HostileNamesStayInsideTheTarget)
{
    struct Case {
        const char* name;
        const char* lands; // where it lands below the target folder, or nullptr when skipped
    };
    // A ".." part is dropped, not resolved: "tool/../../outside/evil3.txt" keeps "tool" and lands
    // in tool/outside. Leading slashes and a drive such as "C:" go too, and backslashes separate
    // like slashes. A name with nothing left is skipped without failing the archive.
    const Case cases[] = {
        {"../outside/evil1.txt", "outside/evil1.txt"},
        {"../../../../../../tmp/evil2.txt", "tmp/evil2.txt"},
        {"tool/../../outside/evil3.txt", "tool/outside/evil3.txt"},
        {"/abs/evil4.txt", "abs/evil4.txt"},
        {"//server/share/evil5.txt", "server/share/evil5.txt"},
        {"..\\..\\outside\\evil6.txt", "outside/evil6.txt"},
        {"C:\\Windows\\evil7.txt", "Windows/evil7.txt"},
        {"c:/evil8.txt", "evil8.txt"},
        {"D:..\\evil9.txt", "evil9.txt"},
        {"./././evil10.txt", "evil10.txt"},
        {"..", nullptr},
        {"../", nullptr},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases)
        entries.push_back({c.name, "x"});
    // Without a program entry the call would report failure, whatever became of the other names.
    entries.push_back({"tool/app.exe", "MZ"});
    ASSERT_TRUE(writeZip(m_zip, entries));

    const UnzipResult r = m_fun.unzipAppFile(m_zip);
    EXPECT_TRUE(r.ok);
    QStringList expected{"tool", "tool/app.exe"};
    for (const Case& c : cases) {
        if (!c.lands)
            continue;
        EXPECT_EQ(readAll(m_dl + "/" + c.lands), QByteArray("x")) << c.name;
        QString p = QString::fromLatin1(c.lands);
        // Adds each parent folder before the file, because the listing holds folders too:
        // "server/share/evil5.txt" adds "server", "server/share" and then the file.
        for (int i = p.indexOf('/'); i >= 0; i = p.indexOf('/', i + 1))
            expected << p.left(i);
        expected << p;
    }
    // Several cases share a parent, as evil1 and evil6 share "outside", but the listing names it
    // once.
    expected.removeDuplicates();
    expected.sort();
    // Comparing the whole listing also catches files that landed under an unexpected name.
    EXPECT_EQ(extracted(), expected);
    EXPECT_EQ(filesBelow(m_root + "/outside"), QStringList());
}

TEST_F(UnzipAppFile, SymbolicLinksAreNotCreated)
{
    // A link to the outside, then an entry written "through" it.
    ASSERT_TRUE(writeZip(m_zip, {{"tool/link", (m_root + "/outside").toStdString(), true},
                                 {"tool/link/pwned.txt", "x"},
                                 {"tool/app.exe", "MZ"}}));
    const UnzipResult r = m_fun.unzipAppFile(m_zip);
    EXPECT_TRUE(r.ok);
    // The link entry must not become a link on disk; otherwise the next entry, written below the
    // same name, would end up in "outside".
    EXPECT_FALSE(QFileInfo(m_dl + "/tool/link").isSymLink());
    EXPECT_EQ(readAll(m_dl + "/tool/link/pwned.txt"), QByteArray("x"));
    EXPECT_EQ(filesBelow(m_root + "/outside"), QStringList());
}

TEST_F(UnzipAppFile, ExistingLinksInTheTargetAreNotFollowed)
{
    // A link already standing in the target: a file entry replaces it, a folder entry
    // through it fails instead of writing outside.
    ASSERT_TRUE(QFile::link(m_root + "/outside/victim.txt", m_dl + "/victim.txt"));
    ASSERT_TRUE(writeZip(m_zip, {{"victim.txt", "new"}, {"tool/app.exe", "MZ"}}));
    EXPECT_TRUE(m_fun.unzipAppFile(m_zip).ok);
    EXPECT_FALSE(QFileInfo(m_dl + "/victim.txt").isSymLink());
    EXPECT_EQ(readAll(m_dl + "/victim.txt"), QByteArray("new"));
    // The link pointed to a file that did not exist, so writing through it would have created that
    // file here.
    EXPECT_FALSE(QFile::exists(m_root + "/outside/victim.txt"));

    ASSERT_TRUE(QFile::link(m_root + "/outside", m_dl + "/dirlink"));
    ASSERT_TRUE(writeZip(m_zip, {{"dirlink/pwned.txt", "x"}, {"tool/app.exe", "MZ"}}));
    const UnzipResult r = m_fun.unzipAppFile(m_zip);
    // One entry that cannot be written fails the whole call: exe_path stays empty although the
    // archive also holds tool/app.exe.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exe_path, QString());
    EXPECT_EQ(filesBelow(m_root + "/outside"), QStringList());
}

TEST_F(UnzipAppFile, NotAnArchive)
{
    QFile f(m_zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text begins with the signature of a zip entry, so looking at the first four bytes is not
    // enough to turn it down.
    f.write("PK\3\4 this is not really a zip archive");
    f.close();
    EXPECT_FALSE(m_fun.unzipAppFile(m_zip).ok);
    EXPECT_FALSE(m_fun.unzipAppFile(m_dl + "/missing.zip").ok);
    EXPECT_FALSE(m_fun.unzipAppFile(QString()).ok);
    EXPECT_FALSE(m_fun.unzipAppFile(m_dl).ok); // a folder
}

TEST_F(UnzipAppFile, FolderInTheWayOfAFileFails)
{
    // mkpath makes a folder named app.exe. It is not removed to make room for the file; the call
    // fails instead.
    ASSERT_TRUE(QDir(m_dl).mkpath("tool/app.exe"));
    ASSERT_TRUE(writeZip(m_zip, {{"tool/app.exe", "MZ"}}));
    EXPECT_FALSE(m_fun.unzipAppFile(m_zip).ok);
}

TEST(UnzipEntryNames, Confinement)
{
    // Only a single letter before the colon counts as a drive: "a:b/c" becomes "b/c", but "1:/x"
    // stays as it is. An empty result means that no usable part is left, as for "..".
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.txt", "a/b.txt"},       {"a\\b.txt", "a/b.txt"},     {"/a/./b/", "a/b"},
        {"../../a", "a"},             {"C:\\a", "a"},              {"C:a", "a"},
        {"a/../../b", "a/b"},         {"..", ""},                  {"", ""},
        {"1:/x", "1:/x"},             {"a:b/c", "b/c"},            {"\\\\srv\\s\\f", "srv/s/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Function::confinedEntryName(QString::fromLatin1(c.first)), QString::fromLatin1(c.second)) << c.first;
}

} // namespace
