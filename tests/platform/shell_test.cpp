// Starting processes and opening files: arguments reach the program unchanged, no shell
// reads them, and a program started by openAndRun inherits the working folder.
#include "fun/function.h"
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool waitForFile(const QString& path, int timeout_ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path)) {
        if (t.elapsed() > timeout_ms)
            return false;
        QThread::msleep(50);
    }
    QThread::msleep(100); // let the writer finish its line
    return true;
}

class CwdGuard {
public:
    CwdGuard() : m_old(QDir::currentPath()) {}
    ~CwdGuard() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
    }
    // An executable script in `dir` that records its working folder and arguments in `out`.
    QString makeRecorder(const QString& dir, const QString& name, const QString& out)
    {
        QDir().mkpath(dir);
        const QString path = dir + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > \"$RECORD_TMP\"\n"
                "mv \"$RECORD_TMP\" \"$RECORD_OUT\"\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        qputenv("RECORD_OUT", out.toUtf8());
        qputenv("RECORD_TMP", (out + ".part").toUtf8());
        return path;
    }
    QTemporaryDir m_tmp;
    QString m_root;
    const Function m_fun;
};

TEST_F(Shell, RunWithoutWindowPassesArgumentsLiterally)
{
    CwdGuard cwd;
    QDir::setCurrent(m_root);
    const QString out = m_root + "/out.txt";
    const QString recorder = makeRecorder(m_root + "/bin", "rec", out);
    const QStringList hostile{"a b", "x; touch pwned", "$(touch pwned2)", "`touch pwned3`", "'\"", ""};
    ASSERT_TRUE(m_fun.runSystemCmdNoViewShell(QStringList{recorder} + hostile));
    // It waited: the output is there at once.
    EXPECT_EQ(readAll(out), (m_root + "\n[a b][x; touch pwned][$(touch pwned2)][`touch pwned3`]['\"][]\n").toUtf8());
    EXPECT_FALSE(QFile::exists(m_root + "/pwned"));
    EXPECT_FALSE(QFile::exists(m_root + "/pwned2"));
    EXPECT_FALSE(QFile::exists(m_root + "/pwned3"));

    EXPECT_TRUE(m_fun.runSystemCmdNoViewShell({"false"})); // started, whatever its status
    EXPECT_FALSE(m_fun.runSystemCmdNoViewShell({m_root + "/no such program"}));
    EXPECT_FALSE(m_fun.runSystemCmdNoViewShell({}));
}

TEST_F(Shell, OpenAndRunStartsAProgramInTheRightFolder)
{
    CwdGuard cwd;
    const QString dir = m_root + "/new version; $(touch pwned)";
    const QString out1 = m_root + "/jump.txt";
    const QString program = makeRecorder(dir, "app -x.sh", out1);
    QDir::setCurrent(m_root);

    // With jump: the working folder becomes the program's folder and the program inherits it.
    ASSERT_TRUE(m_fun.openAndRun(QDir(m_root).relativeFilePath(program), true));
    EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(), dir);
    ASSERT_TRUE(waitForFile(out1));
    EXPECT_EQ(readAll(out1), (dir + "\n\n").toUtf8());

    // Without jump: the current working folder is kept and inherited.
    QDir::setCurrent(m_root);
    const QString out2 = m_root + "/stay.txt";
    makeRecorder(dir, "app -x.sh", out2);
    ASSERT_TRUE(m_fun.openAndRun(program));
    ASSERT_TRUE(waitForFile(out2));
    EXPECT_EQ(readAll(out2), (m_root + "\n\n").toUtf8());
    EXPECT_FALSE(QFile::exists(m_root + "/pwned"));
    EXPECT_FALSE(QFile::exists(dir + "/pwned"));

    EXPECT_FALSE(m_fun.openAndRun(m_root + "/missing.exe"));
    EXPECT_FALSE(m_fun.openAndRun(QString()));
}

TEST_F(Shell, FileManagerGetsThePathAsOneArgument)
{
    CwdGuard cwd;
    QDir::setCurrent(m_root);
    const QString odd = m_root + "/a;touch pwned1 $(touch pwned2) `touch pwned3`.bin";
    QFile f(odd);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    m_fun.explorerViewFile(odd); // whatever the desktop offers; it must not run the text
    m_fun.explorerViewFile(QString());
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(m_root + "/pwned1"));
    EXPECT_FALSE(QFile::exists(m_root + "/pwned2"));
    EXPECT_FALSE(QFile::exists(m_root + "/pwned3"));
}

} // namespace
