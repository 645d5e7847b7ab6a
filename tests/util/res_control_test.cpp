/*
 * Checks how ResControl picks the base folder that resources lie under, and how short keys turn
 * into paths, icons and images. The first tests look at the search itself, from the running
 * program and from small folder trees built for the purpose. Where a test needs a known base, an
 * EnvGuard sets TRV_BASE_DIR and is declared before the ResControl object, so the variable is in
 * place when the object is built and outlasts it. The key tests then compare the returned texts
 * and load the real pictures and documents.
 */
#include "res/res_control.h"
#include "fun/function.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable for the scope of one test.
class EnvGuard {
public:
    // Members are initialized in the order they are declared, before the body runs, so the old
    // value is read before qputenv overwrites it. Whether the variable was set is kept apart from
    // its value, because one that was set to nothing has to be put back, not removed.
    EnvGuard(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(ResControl, BuildFolderIsTheBaseOfItsPrograms)
{
    // An override in the environment would decide the result, while this test wants the search
    // that starts at the executable.
    qunsetenv("TRV_BASE_DIR");
    const QString bin = QFileInfo(QStringLiteral(TRV_BINARY_DIR)).canonicalFilePath();
    // Both sides are canonical, so a link in either path does not matter. The added slash keeps a
    // sibling such as build2 from passing as a folder inside build.
    if (!QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath().startsWith(bin + QLatin1Char('/')))
        GTEST_SKIP() << "test program outside its build folder";
    EXPECT_EQ(QFileInfo(ResControl::baseDir()).canonicalFilePath(), bin);
}

TEST(ResControl, BaseFolderOfEachLayout)
{
    struct Case {
        const char* what;
        QStringList res_folders;  // folders (relative) that get a res/image
        const char* start;        // the executable's folder
        const char* base;         // expected base folder
    };
    // From build/src/app the search climbs two levels to build, and from a/b/c/d three levels to
    // a. From usr/bin the tool's own share folder wins even if usr/bin has a res/image too. When
    // no res/image is found, the start folder itself is the answer.
    const Case cases[] = {
        {"installed package", {"usr/share/trv470x-download-tool"}, "usr/bin", "usr/share/trv470x-download-tool"},
        {"installed, share wins over res beside bin", {"usr/share/trv470x-download-tool", "usr/bin"}, "usr/bin", "usr/share/trv470x-download-tool"},
        {"bin without installed data", {}, "usr/bin", "usr/bin"},
        {"res beside the executable", {"tool"}, "tool", "tool"},
        {"build tree", {"build"}, "build/src/app", "build"},
        {"only a parent far up", {"a"}, "a/b/c/d", "a"},
        {"share of another tool is not taken", {"usr/share/other"}, "usr/bin", "usr/bin"},
        {"nothing anywhere", {}, "x/y", "x/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own tree, removed at the end of the round, so folders of one case
        // cannot be found by the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir root(dir.path());
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(c.start)));
        for (const QString& f : c.res_folders)
            ASSERT_TRUE(root.mkpath(f + QStringLiteral("/res/image")));
        EXPECT_EQ(ResControl::baseDirFrom(root.filePath(QString::fromLatin1(c.start))),
                  QDir::cleanPath(root.filePath(QString::fromLatin1(c.base))));
    }
}

TEST(ResControl, BaseFolderOverride)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvGuard env("TRV_BASE_DIR", dir.path().toUtf8());
    EXPECT_EQ(ResControl::baseDir(), QDir(dir.path()).absolutePath());
    const ResControl res;
    // Backslashes become slashes, and a leading separator or "./" is dropped before the base is
    // put in front: "\res\file\a.bin" ends as base + "/res/file/a.bin".
    EXPECT_EQ(res.getRealPath(QStringLiteral("\\res\\file\\a.bin")), dir.path() + QStringLiteral("/res/file/a.bin"));
    EXPECT_EQ(res.getRealPath(QStringLiteral(".\\a.txt")), dir.path() + QStringLiteral("/a.txt"));
    EXPECT_EQ(res.getRealPath(QStringLiteral("./a.txt")), dir.path() + QStringLiteral("/a.txt"));
    EXPECT_EQ(res.getRealPath(QStringLiteral("res/image/logo.ico")), dir.path() + QStringLiteral("/res/image/logo.ico"));
    EXPECT_EQ(Function().getRealPath(QStringLiteral("x\\y")), dir.path() + QStringLiteral("/x/y"));
    // Resources of a folder without res/ are missing, not found elsewhere.
    EXPECT_TRUE(res.getResIconImage(QStringLiteral("logo")).isNull());
}

struct ResCase {
    const char* key;
    bool icon;
    // Both paths are UTF-8, since one file name holds Chinese characters; reading them as Latin-1
    // would garble it. The keys are plain ASCII.
    const char* fwd;
    const char* back;
};

TEST(ResControl, KeyTable)
{
    // The file name does not always follow the key: "help" gives help_file.ico and "language_mode"
    // gives language.ico.
    const ResCase cases[] = {
        {"logo", true, "res/image/logo.ico", "res\\image\\logo.ico"},
        {"sel", true, "res/image/sel.ico", "res\\image\\sel.ico"},
        {"help", true, "res/image/help_file.ico", "res\\image\\help_file.ico"},
        {"chip", true, "res/image/chip.ico", "res\\image\\chip.ico"},
        {"export", true, "res/image/export.ico", "res\\image\\export.ico"},
        {"language_mode", true, "res/image/language.ico", "res\\image\\language.ico"},
        {"cn_doc", false, "res/file/TRV470x 烧录工具用户指南.pdf", "res\\file\\TRV470x 烧录工具用户指南.pdf"},
        {"en_doc", false, "res/file/trv470x download tool user's guide.pdf", "res\\file\\trv470x download tool user's guide.pdf"},
        {"vexa_boot_app", false, "res/file/Vexa2.1_bootloader_app.bin", "res\\file\\Vexa2.1_bootloader_app.bin"},
    };
    // The build folder holds the complete resources, the user guides built from docs/guide included.
    EnvGuard env("TRV_BASE_DIR", TRV_BINARY_DIR);
    const ResControl res;
    for (const ResCase& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        if (c.icon) {
            EXPECT_EQ(res.getResIconPath(key), QString::fromUtf8(c.fwd));
            EXPECT_EQ(res.getResIconPath(key, false), QString::fromUtf8(c.back));
            EXPECT_FALSE(res.getResFileName(key).has_value());
            const QImage image = res.getResIconImage(key);
            EXPECT_FALSE(image.isNull());
            EXPECT_FALSE(res.getResIconPixmap(key).isNull());
            // A QIcon made from a file name is not null even if the file cannot be loaded, so the
            // test asks for sizes, which need a picture that was really read.
            EXPECT_FALSE(res.getResIcon(key).availableSizes().isEmpty());
        } else {
            EXPECT_EQ(res.getResFile(key), QString::fromUtf8(c.fwd));
            EXPECT_EQ(res.getResFile(key, false), QString::fromUtf8(c.back));
            EXPECT_FALSE(res.getResIconName(key).has_value());
            // The checks above compare only text; this one needs the document to exist on disk.
            EXPECT_TRUE(QFileInfo(res.getResFileRealPath(key)).isFile()) << res.getResFileRealPath(key).toStdString();
        }
    }
    EXPECT_EQ(res.getResImagePath(), QStringLiteral("res/image"));
    EXPECT_EQ(res.getResImagePath(false), QStringLiteral("res\\image"));
    EXPECT_EQ(res.getResFilePath(), QStringLiteral("res/file"));
    EXPECT_EQ(res.getResFilePath(false), QStringLiteral("res\\file"));
}

TEST(ResControl, IconsAreDistinct)
{
    EnvGuard env("TRV_BASE_DIR", TRV_SOURCE_DIR);
    const ResControl res;
    const char* keys[] = {"logo", "sel", "help", "chip", "export", "language_mode"};
    QList<QImage> images;
    for (const char* k : keys) {
        // QImage comparison also takes the format into account, so two equal pictures stored
        // differently would pass as distinct without a common format. A null image stays null
        // through the conversion and is caught by the next check.
        const QImage image = res.getResIconImage(QString::fromLatin1(k)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << k;
        for (const QImage& other : images)
            EXPECT_NE(image, other) << k;
        images << image;
    }
}

TEST(ResControl, UnknownKeys)
{
    const ResControl res;
    const QString key = QStringLiteral("no_such_key");
    EXPECT_FALSE(res.getResIconName(key).has_value());
    EXPECT_FALSE(res.getResFileName(key).has_value());
    EXPECT_EQ(res.getResFile(key), QString());
    EXPECT_EQ(res.getResIconPath(key), QString());
    // An unknown key must give an empty text here, not the base folder with nothing appended,
    // which would look like a valid path.
    EXPECT_EQ(res.getResFileRealPath(key), QString());
    EXPECT_TRUE(res.getResIcon(key).isNull());
    EXPECT_TRUE(res.getResIconPixmap(key).isNull());
    EXPECT_TRUE(res.getResIconImage(key).isNull());
    // Keys of one table are not found in the other.
    EXPECT_EQ(res.getResFile(QStringLiteral("logo")), QString());
    EXPECT_EQ(res.getResIconPath(QStringLiteral("en_doc")), QString());
}

} // namespace
