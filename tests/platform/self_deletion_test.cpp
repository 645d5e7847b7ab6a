// The detached self-deletion script: it waits for the launching process to end, deletes the
// target, and refuses a program folder without the marker.
#include "helper_process.h"

#include "fun/function.h"
#include "platform/platform.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

// exists() follows links and is false for a dangling one, so the link itself is asked for as well.
bool existsOrLink(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Polls for up to `timeout_ms` until `done` holds.
template <typename Pred>
bool eventually(Pred done, int timeout_ms = 15000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tried before the clock, so it is evaluated at least once even with a
    // timeout of 0.
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The script lies beside its target: in the folder of a file, or in the parent of a folder to be
// removed.
QStringList scriptsIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("tmp_*.sh")}, QDir::Files | QDir::Hidden);
}

std::vector<std::string> markers()
{
    return {Function::FOLDER_BUILD_MARKER.toStdString(),
            (Function::SUPPORT_FOLDER + "/" + Function::FOLDER_BUILD_MARKER).toStdString()};
}

QProcessEnvironment deletionEnv(const QString& target, bool folder)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("TRV_HELPER_TARGET"), target);
    env.insert(QStringLiteral("TRV_HELPER_FOLDER"), folder ? QStringLiteral("1") : QStringLiteral("0"));
    return env;
}

class SelfDeletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Resolves links in the temporary path itself, so that the links a test creates are the
        // only ones involved.
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
    }
    QTemporaryDir m_tmp;
    QString m_root;
};

TEST_F(SelfDeletion, FileIsDeletedAfterTheLauncherExits)
{
    // Quotes, blanks and $(x) are legal in a path but special to a shell; if the script did not
    // quote the target properly, it would miss the file.
    const QString folder = m_root + "/old tool's \"dir\" $(x)";
    const QString target = folder + "/trv470x tool";
    ASSERT_TRUE(touch(target));
    ASSERT_TRUE(touch(folder + "/keep.txt"));

    HelperProcess helper("selfdelete", deletionEnv(target, false));
    ASSERT_EQ(helper.report(), QStringLiteral("started"));
    EXPECT_EQ(scriptsIn(folder).size(), 1);
    // Without the pause the next check could pass merely because the script had not got going yet.
    QThread::msleep(500); // the script runs meanwhile and must keep waiting
    EXPECT_TRUE(QFile::exists(target)) << "deleted while the launcher still runs";
    helper.closeInput();
    ASSERT_TRUE(helper.waitForExit());

    // The script outlives the launcher and works on its own, so its result has to be polled for.
    EXPECT_TRUE(eventually([&] { return !existsOrLink(target); }));
    EXPECT_TRUE(eventually([&] { return scriptsIn(folder).isEmpty(); }));
    EXPECT_TRUE(QFile::exists(folder + "/keep.txt"));
}

TEST_F(SelfDeletion, MarkedFolderIsRemovedWhole)
{
    const struct {
        const char* marker;
    } cases[] = {{"trv470x-folder-build.marker"}, {"support/trv470x-folder-build.marker"}};
    for (const auto& c : cases) {
        // Both rounds use the same folder. The second depends on the first having removed it, or
        // the first marker would still be there and could vouch for the folder.
        const QString folder = m_root + "/prog 'one'";
        ASSERT_TRUE(touch(folder + "/" + c.marker));
        ASSERT_TRUE(touch(folder + "/app"));
        ASSERT_TRUE(touch(folder + "/lib/deep/x.so"));
        ASSERT_TRUE(touch(m_root + "/neighbour.txt"));

        HelperProcess helper("selfdelete", deletionEnv(folder, true));
        ASSERT_EQ(helper.report(), QStringLiteral("started")) << c.marker;
        helper.closeInput();
        ASSERT_TRUE(helper.waitForExit());
        EXPECT_TRUE(eventually([&] { return !existsOrLink(folder); })) << c.marker;
        EXPECT_TRUE(eventually([&] { return scriptsIn(m_root).isEmpty(); }));
        EXPECT_TRUE(QFile::exists(m_root + "/neighbour.txt"));
    }
}

TEST_F(SelfDeletion, RefusesWithoutStarting)
{
    const QString unmarked = m_root + "/unmarked";
    ASSERT_TRUE(touch(unmarked + "/app"));
    ASSERT_TRUE(touch(unmarked + "/other/" + Function::FOLDER_BUILD_MARKER)); // not a marker place
    const QString file = m_root + "/file.bin";
    ASSERT_TRUE(touch(file));
    const QString marked = m_root + "/marked";
    ASSERT_TRUE(touch(marked + "/" + Function::FOLDER_BUILD_MARKER));
    // The link points to a folder that carries the marker, so the refusal comes from the link
    // alone.
    ASSERT_TRUE(QFile::link(marked, m_root + "/linked"));

    struct Case {
        QString target;
        bool folder;
    } cases[] = {
        {unmarked, true},                  // folder without the marker
        {unmarked, false},                 // a folder in file mode
        {file, true},                      // a file in folder mode
        {m_root + "/linked", true},        // a link to a marked folder
        {m_root + "/missing", false},      // nothing to delete
        {QStringLiteral("file.bin"), false}, // not absolute
        {QString(), false},
    };
    for (const Case& c : cases) {
        // Called in the test process and not in a helper, since a refusal starts nothing that
        // would have to wait for an exit.
        EXPECT_FALSE(platform::startSelfDeletion(c.target.toStdString(), c.folder, markers())) << c.target.toStdString();
    }
    EXPECT_TRUE(scriptsIn(m_root).isEmpty());
    EXPECT_TRUE(QFile::exists(unmarked + "/app"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(marked + "/" + Function::FOLDER_BUILD_MARKER));
}

// The marker is present when the deletion starts and gone when the launcher exits, so the script
// has to look for it again before deleting.
TEST_F(SelfDeletion, MarkerGoneBeforeTheDeletionKeepsTheFolder)
{
    const QString folder = m_root + "/prog";
    ASSERT_TRUE(touch(folder + "/" + Function::FOLDER_BUILD_MARKER));
    ASSERT_TRUE(touch(folder + "/app"));

    HelperProcess helper("selfdelete", deletionEnv(folder, true));
    ASSERT_EQ(helper.report(), QStringLiteral("started"));
    ASSERT_TRUE(QFile::remove(folder + "/" + Function::FOLDER_BUILD_MARKER));
    helper.closeInput();
    ASSERT_TRUE(helper.waitForExit());

    // The vanished script is the sign that it has run to its end; checking the app file earlier
    // would prove nothing.
    EXPECT_TRUE(eventually([&] { return scriptsIn(m_root).isEmpty(); }));
    EXPECT_TRUE(QFile::exists(folder + "/app"));
}

} // namespace
