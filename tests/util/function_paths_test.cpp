// Paths and the self mode of Function.
#include "cwd_guard.h"

#include "fun/function.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how Function converts paths against the working directory and how it works out in which
// form the program is running. The mode depends on the program's name, on a marker file on disk
// and on an AppImage path, so the rule table creates real empty files through this helper before
// it calls selfModeFor. The helper makes the parent folders first, because opening a QFile does
// not create them, and its result must be asserted or a missing file would look like a wrong mode.
bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

TEST(FunctionPaths, AbsAndRelAgainstTheWorkingFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Canonical, so that expected paths match a working directory reported with symbolic links
    // resolved.
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/b")));
    CwdGuard cwd(root + QStringLiteral("/a"));
    const Function f;

    // From root/a the text "../y.ini" becomes root/y.ini. The conversion works on the text: x.bin
    // and y.ini are not created. Empty input stays empty and does not turn into the working
    // directory.
    const std::pair<QString, QString> abs_cases[] = {
        {"x.bin", root + "/a/x.bin"},
        {"./b/../x.bin", root + "/a/x.bin"},
        {"../y.ini", root + "/y.ini"},
        {root + "/a/b//c.hex", root + "/a/b/c.hex"},
        {"", ""},
    };
    for (const auto& c : abs_cases)
        EXPECT_EQ(f.getAbspath(c.first), c.second) << c.first.toStdString();

    // Relative input is normalised as well, so "b/../c.ini" gives "c.ini", and the working
    // directory itself gives ".".
    const std::pair<QString, QString> rel_cases[] = {
        {root + "/a/b/c.hex", "b/c.hex"},
        {root + "/y.ini", "../y.ini"},
        {"b/../c.ini", "c.ini"},
        {root + "/a", "."},
        {"", ""},
    };
    for (const auto& c : rel_cases)
        EXPECT_EQ(f.getRelpath(c.first), c.second) << c.first.toStdString();
}

#ifdef Q_OS_WIN
TEST(FunctionPaths, RelpathOnAnotherDriveIsUnchanged)
{
    const Function f;
    // Picks a drive letter other than the current one, since no relative path leads from one drive
    // to another.
    const QString other = QDir::currentPath().startsWith(QLatin1Char('Z'), Qt::CaseInsensitive) ? "Y:/x/a.bin" : "Z:/x/a.bin";
    EXPECT_EQ(f.getRelpath(other), other);
}
#endif

// One row of the rule table. The mode is 1 for a single-file build, 2 for a folder build and 0 for
// neither.
struct SelfModeCase {
    const char* program;   // relative to the temp folder
    const char* marker;    // relative to the temp folder, or nullptr
    bool windows_rule;
    const char* appimage;
    int mode;
};

TEST(FunctionSelfMode, RuleTable)
{
    const QString M = Function::FOLDER_BUILD_MARKER;
    const QString S = Function::SUPPORT_FOLDER;
    // The table keeps raw pointers into these strings, so they must be named variables that
    // outlive it.
    const std::string m = M.toStdString();
    const std::string sm = (S + "/" + M).toStdString();
    const std::string bad_m = "other/" + m;
    // Under the Windows rule the name is tested first, so "tool/app" gives 0 despite its marker.
    // Under the other rule a marker outranks the AppImage path: with both present the mode is 2.
    const SelfModeCase cases[] = {
        // Windows: ".exe" in any case; then the marker beside it or in the support folder.
        {"tool/app.exe", nullptr, true, "", 1},
        {"tool/APP.EXE", nullptr, true, "", 1},
        {"tool/app.exe", m.c_str(), true, "", 2},
        {"tool/app.Exe", sm.c_str(), true, "", 2},
        {"tool/app.exe", bad_m.c_str(), true, "", 1},
        {"tool/app", m.c_str(), true, "", 0},
        {"tool/app.exe.py", nullptr, true, "", 0},
        // POSIX: the marker decides the folder build, an AppImage is the single-file build.
        {"tool/app", nullptr, false, "", 0},
        {"tool/app", m.c_str(), false, "", 2},
        {"tool/app", sm.c_str(), false, "/opt/x/App.AppImage", 2},
        {"tool/app", nullptr, false, "/opt/x/App.AppImage", 1},
        {"tool/app", bad_m.c_str(), false, "", 0},
    };
    for (const SelfModeCase& c : cases) {
        // A new folder for each case, so a marker from an earlier row cannot affect this one.
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString program = tmp.filePath(QString::fromUtf8(c.program));
        ASSERT_TRUE(touch(program));
        if (c.marker) {
            // The marker path is placed under tool/, next to the program. The "other/" rows
            // therefore put it in tool/other/, where it must not count.
            ASSERT_TRUE(touch(tmp.filePath(QStringLiteral("tool/") + QString::fromUtf8(c.marker))));
        }
        EXPECT_EQ(Function::selfModeFor(program, c.windows_rule, QString::fromUtf8(c.appimage)), c.mode)
            << c.program << " marker=" << (c.marker ? c.marker : "-") << " win=" << c.windows_rule;
    }
    EXPECT_EQ(Function::selfModeFor(QString(), true), 0);
}

TEST(FunctionSelfMode, TheTestProgramIsADevelopmentRunAndDeletesNothing)
{
    // An APPIMAGE variable inherited from the environment could make this run look like a
    // single-file build.
    qunsetenv("APPIMAGE");
    const Function f;
    EXPECT_EQ(f.checkSelfMode(), Function::SELF_MODE_DEV);
    // An empty target is what keeps delSelf from removing anything, and the last check confirms
    // that the running program is still there.
    EXPECT_EQ(f.selfDeletionTarget(), QString());
    EXPECT_FALSE(f.delSelf());
    EXPECT_TRUE(QFile::exists(QCoreApplication::applicationFilePath()));
}

} // namespace
