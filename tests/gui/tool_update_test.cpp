// The tool's own update in the main window, against a real HTTP server on the loopback
// interface serving real, signed release archives: the start-up check and its hint, the
// question, the Check Update dialog, the download with its progress, the unpacking with the
// signature check, and the replacement. The desktop (file manager, self-deletion, self mode)
// is recorded; the new program really runs (a small script that records that it ran).
#include "gui_fixture.h"
#include "loopback_http_server.h"
#include "message_box_recorder.h"
#include "test_files.h"
#include "test_release.h"

#include "main/main_dlg.h"
#include "update/update_dlg.h"
#include "update/version_update_dlg.h"

#include "fun/function.h"
#include "settings/tool_settings.h"
#include "update/installed_version.h"
#include "update/update_config.h"
#include "update/update_version.h"
#include "version/version.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>
#include <mutex>

namespace {

// Drives an update from the server's version answer to the started program and checks each outcome
// by its message boxes, by the files left on disk and by the recorded desktop calls. The fixture
// gives each test a temporary root with the tool's folder run/ in it, a server and a key pair that
// signs the archives and is set as the trusted key. A test sets its routes, then calls
// startWindow, which hooks the window's shell functions and waits for the start-up check. From
// there it clicks the hint, opens the dialog or calls startUpdate directly, which skips the
// question.
const QString ARCHIVE_PATH = QStringLiteral("/files/trv-0.0.024.zip");
const QString PROGRAM = QStringLiteral("TRV470x Download Tool.AppImage");

// What the update asked of the desktop.
struct ShellRecord {
    // Held by each hook that startWindow installs while it touches the record, so the hooks may be
    // called from whichever thread the update runs on.
    std::mutex mutex;
    QStringList shown;      // paths shown in the file manager
    QStringList started;    // programs started
    int deletions = 0;
    // With this default, self mode 0, the archive is saved and unpacked one folder above run/.
    // SELF_MODE_FILE keeps it in run/ itself.
    int mode = Function::SELF_MODE_DEV;
    QString deletion_target;

    QStringList shownPaths()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
};

class ToolUpdateTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The tool runs in run/; downloads outside self mode 1 go one folder up.
        ASSERT_TRUE(QDir(work_dir.path()).mkpath(QStringLiteral("run")));
        // The temporary folder may be reached through a link, while the system reports the working
        // folder resolved. Paths the tool builds from its working folder are compared as text with
        // m_root, so m_root has to be resolved too.
        m_root = QFileInfo(work_dir.path()).canonicalFilePath();
        m_run = m_root + "/run";
        // Has to come before the settings are written below: they go to the working folder, and
        // the file lists in the tests expect them under run/.
        QDir::setCurrent(m_run);
        // A server named in the environment of the machine running the tests would interfere with
        // the one set below. The value is kept for TearDown, where a null array means that the
        // variable was not set and is not to be created.
        m_env = qgetenv(UpdateConfig::SERVER_ENV);
        qunsetenv(UpdateConfig::SERVER_ENV);
        // Small limits, so that a request without an answer cannot hold a test up for long. Tests
        // whose server pauses or stalls on purpose set larger ones before they start the window.
        app().update_timeouts = UpdateTimeouts{300, 2000};
        ASSERT_TRUE(m_server.start());
        ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::SERVER_KEY, m_server.base()));
        ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::PUBLIC_KEY_KEY, QString::fromLatin1(m_keys.public_key.toBase64())));
        app().language->loadLanguage();
        app().language->selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
        app().face_cfg->setConfig(QStringLiteral("language_mode"), LanguageControl::LANGUAGE_ENGLISH);
    }
    void TearDown() override
    {
        // The window is closed and destroyed before the base class takes its part down, since it
        // holds on to app() and may still have an update running.
        if (m_window)
            m_window->close();
        m_window.reset();
        if (!m_env.isNull())
            qputenv(UpdateConfig::SERVER_ENV, m_env);
        GuiTest::TearDown();
    }

    void serveVersion(const QByteArray& answer, const QByteArray& desc = QByteArray())
    {
        HttpRoute r;
        r.body = answer;
        m_server.setRoute(QStringLiteral("/software/version.php"), r);
        // Null and empty differ here: the default argument is null and removes the route, so the
        // server has no description at all, while an empty but non-null array would be served as
        // an empty file.
        if (desc.isNull()) {
            m_server.removeRoute(QStringLiteral("/files/desc.md"));
        } else {
            HttpRoute d;
            d.body = desc;
            m_server.setRoute(QStringLiteral("/files/desc.md"), d);
        }
    }
    void serveArchive(const QByteArray& bytes, int delay_body_ms = 0)
    {
        HttpRoute r;
        r.body = bytes;
        r.delay_body_ms = delay_body_ms;
        m_server.setRoute(ARCHIVE_PATH, r);
    }
    void serveRelease(const ReleaseSpec& spec = ReleaseSpec())
    {
        // The announced number is 24000 whatever version the spec carries. Tests of a release with
        // another version rely on this mismatch, or pass their own number to startUpdate.
        serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8() + "\n", "Faster downloads.");
        serveArchive(releaseArchiveBytes(m_keys, spec));
    }

    // The window with the desktop recorded; the start-up check has run to its end.
    MainDlg* startWindow()
    {
        // The new window is built before the assignment destroys the previous one, so tests that
        // start several windows in a loop have the old one closed by then.
        m_window = std::make_unique<MainDlg>(app());
        MainDlg* w = m_window.get();
        UpdateShell& shell = w->update_shell;
        // The hooks capture this pointer by value. It stays good for as long as they exist,
        // because m_shell is declared before m_window and so is destroyed after it.
        ShellRecord* rec = &m_shell;
        shell.self_mode = [rec] {
            std::lock_guard<std::mutex> lock(rec->mutex);
            return rec->mode;
        };
        shell.show_in_file_manager = [rec](const QString& path) {
            std::lock_guard<std::mutex> lock(rec->mutex);
            rec->shown << path;
        };
        // The one hook that also does the real work: the path is noted, the lock is released at
        // the end of the inner block, and only then is the program started, so the launch never
        // runs under the lock.
        shell.open_and_run = [rec](const QString& path, bool jump) {
            {
                std::lock_guard<std::mutex> lock(rec->mutex);
                rec->started << path;
            }
            return Function().openAndRun(path, jump);
        };
        shell.self_deletion_target = [rec] {
            std::lock_guard<std::mutex> lock(rec->mutex);
            return rec->deletion_target;
        };
        // Reports success without removing anything; tests read the count to learn whether a
        // deletion was asked for.
        shell.del_self = [rec] {
            std::lock_guard<std::mutex> lock(rec->mutex);
            ++rec->deletions;
            return true;
        };
        w->show();
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(waitFor([&] { return w->isViewReady(); }));
        // Tests look at the hint as soon as this function returns, and a hidden hint only means
        // "no update" once the check has ended. The event passes that follow deliver what the
        // finished check may still have queued.
        EXPECT_TRUE(waitFor([&] { return w->isUpdateCheckFinished(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return w;
    }

    // Files below the temporary root (the run folder and the download folder above it).
    QStringList filesBelowRoot() const { return filesBelow(m_root, QDir::Files); }
    static bool waitForFile(const QString& path) { return waitFor([&] { return QFile::exists(path); }, 10000); }

    LoopbackHttpServer m_server;
    // One pair for each test: the public half goes into the settings in SetUp and the pair signs
    // the archives in serveRelease, so a release built without special wishes passes the signature
    // check.
    const TestKeys m_keys = TestKeys::make();
    ShellRecord m_shell;
    std::unique_ptr<MainDlg> m_window;
    QString m_root, m_run;
    QByteArray m_env;
};

TEST_F(ToolUpdateTest, HintFollowsTheServerVersion)
{
    struct Case {
        const char* name;
        QByteArray answer;
        bool shown;
        QString style;
        QString text;
    };
    const QByteArray url = "\nfileurl=" + ARCHIVE_PATH.toUtf8();
    // The running version is 23000. In this table 24000 counts as stable and gets the red hint,
    // 23001 is newer but not stable and gets the orange one without the suggestion. An answer that
    // cannot be used, by a stray letter or a lacking fileurl, leaves the hint hidden as if nothing
    // were new.
    const Case cases[] = {
        {"same version", "version=23000" + url, false, QString(), QString()},
        {"stable newer version", "version=24000" + url, true, QStringLiteral("color:rgb(255, 0, 0)"),
         QStringLiteral("A new version has been found (Suggested upgrade)")},
        {"newer, not stable", "version=23001" + url, true, QStringLiteral("color:rgb(255, 100, 0)"),
         QStringLiteral("A new version has been found")},
        {"older version", "version=22000" + url, false, QString(), QString()},
        {"version not a number", "version=24000a" + url, false, QString(), QString()},
        {"no fileurl", "version=24000\n", false, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveVersion(c.answer);
        MainDlg* w = startWindow();
        QPushButton* hint = w->updateHintButton();
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(hint->styleSheet(), c.style);
            EXPECT_EQ(hint->text(), c.text);
        }
        w->close();
    }

    // The hint follows a language switch.
    serveVersion("version=24000" + url);
    MainDlg* w = startWindow();
    app().language->selLanguageMode(LanguageControl::LANGUAGE_CHINESE);
    // A language switch alone does not have to reach a window that is already built; this call
    // sets its texts again.
    w->reflashFaceView();
    EXPECT_EQ(w->updateHintButton()->text(), QString::fromUtf8(u8"发现有更新版本 (建议升级)"));
}

TEST_F(ToolUpdateTest, WithoutAServerNothingIsAskedAndTheDialogSaysWhereToSetOne)
{
    ASSERT_TRUE(ToolSettings::remove(UpdateConfig::SERVER_KEY));
    // The route would answer if it were asked. That makes the empty request list at the end proof
    // that neither the start-up check nor the two dialogs sent anything.
    serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8());
    MainDlg* w = startWindow();
    EXPECT_FALSE(w->updateHintButton()->isVisible());
    const QString ini = QDir::toNativeSeparators(ToolSettings::filePath());
    struct Case {
        int language;
        QString says;
    };
    const Case cases[] = {
        {LanguageControl::LANGUAGE_ENGLISH, QStringLiteral("No update server is configured: set server= in the section [update] of ")},
        {LanguageControl::LANGUAGE_CHINESE, QStringLiteral(u"未配置更新服务器：请在 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        app().language->selLanguageMode(c.language);
        versionUpdateDlg* dlg = w->showCheckUpdateDlg();
        auto* label = dlg->findChild<QLabel*>(QStringLiteral("checkMegLabel"));
        QTest::qWait(50);
        QTextDocument shown;
        // The label holds markup, and the file path in it may be escaped or broken up by tags.
        // Passing it through a document gives the text as a user reads it.
        shown.setHtml(label->text());
        EXPECT_TRUE(shown.toPlainText().startsWith(c.says)) << shown.toPlainText().toStdString();
        EXPECT_TRUE(shown.toPlainText().contains(ini)) << shown.toPlainText().toStdString();
        EXPECT_TRUE(shown.toPlainText().contains(QStringLiteral("TRV_UPDATE_SERVER")));
        EXPECT_FALSE(dlg->findChild<QPushButton*>(QStringLiteral("dldButton"))->isEnabled());
        EXPECT_FALSE(dlg->findChild<QPushButton*>(QStringLiteral("updateButton"))->isEnabled());
        dlg->close();
    }
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(ToolUpdateTest, QuestionShowsTheDescriptionOnlyWhenTheServerHasOne)
{
    struct Case {
        const char* name;
        QByteArray desc;
        bool block;
    };
    // The first description mixes Markdown with HTML: the bold mark is turned into a tag, while
    // the tag that came from the server is escaped and shown as written.
    const Case cases[] = {{"with desc.md", "**Fixes** and <i>speed</i>.", true}, {"no desc.md", QByteArray(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8(), c.desc);
        MainDlg* w = startWindow();
        ASSERT_TRUE(w->updateHintButton()->isVisible());
        MessageBoxRecorder boxes({QMessageBox::No});
        w->updateHintButton()->click();
        ASSERT_TRUE(boxes.waitForBoxes(1));
        const SeenBox& box = boxes.boxes()[0];
        EXPECT_EQ(box.title, QStringLiteral("Version update"));
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("<b><font color=#c8c800 size=4>A new version is found</font></b><br>"
                                                       "Version: <b><font color=#0000ff size=3>0.0.024</font></b>")))
            << qPrintable(box.text);
        // The description stands between two rules of 100 dashes. Without a description both rules
        // must go as well, which the later search for three dashes checks.
        const QString rule(100, QLatin1Char('-'));
        EXPECT_EQ(box.text.contains(QStringLiteral("<br>") + rule
                                    + QStringLiteral("<br><p><b>Fixes</b> and &lt;i&gt;speed&lt;/i&gt;.</p>") + rule),
                  c.block);
        EXPECT_EQ(box.text.contains(QStringLiteral("---")), c.block);
        EXPECT_EQ(box.informative, QStringLiteral("<b><font color=#ff6400 size=3>Do you want to update?</font></b>"));
        // No: nothing is downloaded.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The event passes above give a download started by mistake the chance to show itself
        // before its absence is checked.
        EXPECT_FALSE(w->isUpdateRunning());
        EXPECT_FALSE(m_server.requests().contains(ARCHIVE_PATH));
        w->close();
    }
}

TEST_F(ToolUpdateTest, HostileDescriptionIsShownAsTextInTheQuestionAndTheDialog)
{
    // 8,000 nested tables: 120 KB, under the description's cap. Given to Qt's text engine as
    // markup it crashes the layout; shown as text it is one long paragraph.
    const QByteArray tables = QByteArray("<table><tr><td>").repeated(8000);
    serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8(), tables);
    MainDlg* w = startWindow();
    ASSERT_TRUE(w->updateHintButton()->isVisible());
    MessageBoxRecorder boxes({QMessageBox::No});
    w->updateHintButton()->click();
    ASSERT_TRUE(boxes.waitForBoxes(1, 30000));
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("&lt;table&gt;&lt;tr&gt;&lt;td&gt;")));
    EXPECT_FALSE(boxes.boxes()[0].text.contains(QStringLiteral("<table")));

    versionUpdateDlg* dlg = w->showCheckUpdateDlg();
    auto* text = dlg->findChild<QTextEdit*>(QStringLiteral("textEdit"));
    // The raw tags can only be found in the plain text if the box took them as characters; read as
    // markup, they would have become tables and vanished from it.
    ASSERT_TRUE(waitFor([&] { return text->toPlainText().contains(QStringLiteral("<table><tr><td>")); }, 30000));
    EXPECT_TRUE(text->toPlainText().contains(QString::fromLatin1(tables)));
    EXPECT_FALSE(dlg->grab().isNull());  // laid out and painted whole
    dlg->close();
    w->close();
}

TEST_F(ToolUpdateTest, UpdateStartsTheVerifiedNewProgramAndClosesWithoutSavingSettings)
{
    serveRelease();
    MainDlg* w = startWindow();
    ASSERT_TRUE(w->updateHintButton()->isVisible());
    MessageBoxRecorder boxes({QMessageBox::Yes});
    w->updateHintButton()->click();

    // Self mode 0: the archive goes one folder up, is unpacked there, and the new program runs
    // at once in its own folder; no question about the old version.
    const QString program = m_root + "/" + PROGRAM;
    // The started script writes this file, so its presence shows that the program ran and not
    // merely that it was unpacked. Its content, read below, is the folder it ran in.
    ASSERT_TRUE(waitForFile(program + ".ran"));
    ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }));
    EXPECT_EQ(boxes.boxes().size(), 1u);  // only the question
    QFile ran(program + ".ran");
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll().trimmed(), m_root.toUtf8());
    EXPECT_EQ(w->new_version, program);
    // Explains the file list below: the close wrote no settings file with the ending .temp. The
    // archive is absent from the list too, since it is removed after a successful unpacking.
    EXPECT_FALSE(w->save_config);
    EXPECT_EQ(m_shell.deletions, 0);
    // Beside the settings, the highest version installed: nothing else was written.
    EXPECT_EQ(filesBelowRoot(), (QStringList{PROGRAM, PROGRAM + ".ran", "run/TRV470x Download Tool.ini",
                                             "run/TRV470x Download Tool.installed"}));
    EXPECT_EQ(readAll(m_run + "/TRV470x Download Tool.installed").trimmed(), QByteArray(R"({"highest_version":24000})"));
}

// A tool that is a folder unpacks its update beside that folder: only a release in one folder
// fits (nothing lands beside it), and never one older than a version installed here.
TEST_F(ToolUpdateTest, AFolderToolTakesOnlyAReleaseInOneFolderAndNeverAnOlderOne)
{
    const std::string folder = "TRV470x Download Tool 0.0.024/";
    ReleaseSpec zipped_folder;
    zipped_folder.folder = folder;
    m_shell.mode = Function::SELF_MODE_FOLDER;
    MainDlg* w = startWindow();
    const QString archive = m_root + "/trv-0.0.024.zip";
    const QString record = m_run + "/TRV470x Download Tool.installed";
    const auto update = [&](const ReleaseSpec& spec) {
        // A refused archive stays on disk. It is removed before the next round so that the file
        // found afterwards comes from that round.
        QFile::remove(archive);
        serveRelease(spec);
        return w->startUpdate(
            false, m_server.url(ARCHIVE_PATH),
            [w](bool ok, const QString& path, int mode) { w->checkUpdateDownloadResult(ok, path, mode); }, 24000);
    };
    struct Refused {
        const char* name;
        ReleaseSpec spec;
        int installed;  // the highest version recorded here, -1 for none
    };
    // The first release is well signed but has its files at the top, where they would land beside
    // the tool's folder. The second has the right shape, yet its 24000 is below the 25000 recorded
    // as installed.
    const Refused refused[] = {
        {"the release's files at the archive's top", ReleaseSpec(), -1},
        {"older than a version installed here", zipped_folder, 25000},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        QFile::remove(record);
        if (c.installed >= 0) {
            ASSERT_TRUE(InstalledVersion::record(c.installed));
        }
        MessageBoxRecorder boxes;
        ASSERT_TRUE(update(c.spec));
        ASSERT_TRUE(boxes.waitForBoxes(1, 10000));
        EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unzip failed"));
        // The box appears before the update has fully wound up. The next startUpdate must find no
        // running update, so the round ends only when the dialog is gone too.
        EXPECT_TRUE(waitFor([&] { return !w->isUpdateRunning() && !w->updateDlg(); }));
        QStringList expected{"run/TRV470x Download Tool.ini", "trv-0.0.024.zip"};
        // The listing is sorted, and "installed" falls between "ini" and the archive's name, hence
        // position 1.
        if (c.installed >= 0)
            expected.insert(1, "run/TRV470x Download Tool.installed");
        EXPECT_EQ(filesBelowRoot(), expected);
        EXPECT_TRUE(m_shell.started.isEmpty());
    }
    // The last round left 25000 on record, which would refuse this release of 24000 as well.
    QFile::remove(record);
    MessageBoxRecorder boxes({QMessageBox::No});
    ASSERT_TRUE(update(zipped_folder));
    const QString program = m_root + "/" + QString::fromStdString(folder) + PROGRAM;
    ASSERT_TRUE(waitForFile(program + ".ran"));
    ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }));
    EXPECT_EQ(w->new_version, program);
    EXPECT_EQ(readAll(record).trimmed(), QByteArray(R"({"highest_version":24000})"));
}

TEST_F(ToolUpdateTest, SingleFileBuildAsksWhetherToDeleteTheOldVersion)
{
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        QString deletion_target;  // relative to the run folder
        int deletions;
    };
    // In the third case the path to delete is the very file the update has just put in place.
    // Deleting it would remove the new program, so the answer Yes must lead to no deletion.
    const Case cases[] = {
        {"Yes deletes the old program", QMessageBox::Yes, QStringLiteral("old.AppImage"), 1},
        {"No keeps it", QMessageBox::No, QStringLiteral("old.AppImage"), 0},
        {"Yes, but the new program took the old one's place", QMessageBox::Yes, PROGRAM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir::setCurrent(m_run);
        // Left over from the round before, this file would end the wait for the new program at
        // once.
        QFile::remove(m_run + "/" + PROGRAM + ".ran");
        // From the second round on, 24000 is already recorded as installed: a release equal to the
        // record is accepted, only an older one is refused.
        serveRelease();
        m_shell.mode = Function::SELF_MODE_FILE;
        m_shell.deletions = 0;
        m_shell.deletion_target = m_run + "/" + c.deletion_target;
        MainDlg* w = startWindow();
        // Answers are given in order: Yes to the update question, then the case's answer to the
        // question about the old version.
        MessageBoxRecorder boxes({QMessageBox::Yes, c.answer});
        w->updateHintButton()->click();
        // Self mode 1: the archive stays in the working folder.
        const QString program = m_run + "/" + PROGRAM;
        ASSERT_TRUE(boxes.waitForBoxes(2, 10000));
        const SeenBox& ask = boxes.boxes()[1];
        EXPECT_EQ(ask.title, QStringLiteral("Update to download"));
        EXPECT_EQ(ask.text, QStringLiteral("Download successful"));
        EXPECT_EQ(ask.informative, QStringLiteral("Do you want to delete the old version?"));
        EXPECT_EQ(ask.buttons, QMessageBox::Yes | QMessageBox::No);
        ASSERT_TRUE(waitForFile(program + ".ran"));
        ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }));
        EXPECT_EQ(m_shell.deletions, c.deletions);
        EXPECT_FALSE(w->save_config);
        EXPECT_FALSE(QFile::exists(m_run + "/trv-0.0.024.zip"));
    }
}

TEST_F(ToolUpdateTest, RefusedArchiveEndsInUnzipFailedWithNothingStarted)
{
    struct Case {
        const char* name;
        ReleaseSpec spec;
    };
    ReleaseSpec too_deep;
    too_deep.program = "a/b/" + PROGRAM.toStdString();
    ReleaseSpec tampered;
    tampered.signature = ReleaseSpec::TAMPERED;
    ReleaseSpec unsigned_program;
    unsigned_program.signature = ReleaseSpec::MISSING;
    ReleaseSpec parent_step;
    // Entries in extra are listed in the signed manifest, so the signature holds and the path
    // itself has to be the reason for the refusal. Entries in unlisted are in the archive but not
    // in the manifest.
    parent_step.extra = {{"../escaped.txt", "x"}};
    ReleaseSpec absolute;
    absolute.extra = {{"/tmp/trv-escaped.txt", "x"}};
    ReleaseSpec link;
    link.unlisted = {{"lib", "/etc", true}};
    // The archive unpacks into the folder above the working folder: these would replace the
    // tool settings (naming another publisher key) and empty a record.
    ReleaseSpec settings_beside;
    settings_beside.unlisted = {{"run/TRV470x Download Tool.ini", "[update]\npublic_key=AAAA\n"}, {"run/line.csv", ""}};
    ReleaseSpec settings_signed;
    settings_signed.extra = {{"run/TRV470x Download Tool.ini", "[update]\npublic_key=AAAA\n"}};
    ReleaseSpec other_version;
    // The archive says 25000 while the server announces 24000, so a newer release is refused as
    // well when it is not the one announced.
    other_version.version = 25000;
    ReleaseSpec older;
    older.version = 22000;
    const Case cases[] = {
        {"no program at the top or first folder level", too_deep}, {"tampered program", tampered},
        {"no signature", unsigned_program}, {"entry with ..", parent_step}, {"absolute entry", absolute},
        {"symbolic link", link}, {"unlisted settings and record", settings_beside},
        {"settings in the signed manifest", settings_signed}, {"another version than announced", other_version},
        {"an older version, announced as such", older},
    };
    MainDlg* w = startWindow();
    const QString archive = m_root + "/trv-0.0.024.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(archive);
        serveRelease(c.spec);
        MessageBoxRecorder boxes;
        // The older release is announced under its own number. Otherwise the mismatch would refuse
        // it first and the rule against going back from 23000 would not be tested.
        const int announced = c.spec.version == 22000 ? 22000 : 24000;
        ASSERT_TRUE(w->startUpdate(
            false, m_server.url(ARCHIVE_PATH),
            [w](bool ok, const QString& path, int mode) { w->checkUpdateDownloadResult(ok, path, mode); }, announced));
        ASSERT_TRUE(boxes.waitForBoxes(1, 10000));
        const SeenBox& box = boxes.boxes()[0];
        EXPECT_EQ(box.title, QStringLiteral("Update to download"));
        EXPECT_EQ(box.text, QStringLiteral("Unzip failed"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_TRUE(waitFor([&] { return !w->isUpdateRunning() && !w->updateDlg(); }));
        // The list grows over the rounds, so the last entry is this round's. value() gives an
        // empty string where indexing an empty list would be invalid.
        EXPECT_EQ(m_shell.shownPaths().value(m_shell.shownPaths().size() - 1), archive);
        // The archive stays for a look; nothing else arrived and nothing ran.
        EXPECT_EQ(filesBelowRoot(), (QStringList{"run/TRV470x Download Tool.ini", "trv-0.0.024.zip"}));
        EXPECT_TRUE(m_shell.started.isEmpty());
        EXPECT_TRUE(w->isVisible());
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/trv-escaped.txt")));
    EXPECT_EQ(ToolSettings::value(UpdateConfig::PUBLIC_KEY_KEY), QString::fromLatin1(m_keys.public_key.toBase64()));
}

TEST_F(ToolUpdateTest, A1024ByteArchiveMovesTheBarOnceAndAFailedDownloadSaysSo)
{
    serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8());
    // The body follows the head after a pause, so the bar can be watched from its start.
    serveArchive(QByteArray(1024, 'x'), 500);  // not a zip: unpacking fails afterwards
    // The body comes 500 ms after the head, which is longer than the 300 given in SetUp. The
    // larger limits let the pause pass without ending the download.
    app().update_timeouts = UpdateTimeouts{3000, 6000};
    MainDlg* w = startWindow();
    MessageBoxRecorder boxes;
    // No address is given, so the archive's address comes from the fileurl in the server's version
    // answer.
    ASSERT_TRUE(w->startUpdate(false, QString(), [w](bool ok, const QString& path, int mode) {
        w->checkUpdateDownloadResult(ok, path, mode);
    }));
    ASSERT_TRUE(waitFor([&] { return w->updateDlg() != nullptr; }));
    UpdateDlg* dlg = w->updateDlg();
    EXPECT_EQ(dlg->megText(), QStringLiteral("Update to download"));
    QList<int> values;
    QString progress;
    QObject::connect(dlg->findChild<QProgressBar*>(QStringLiteral("progressBar")), &QProgressBar::valueChanged,
                     [&values, &progress, dlg](int v) {
                         values << v;
                         progress = dlg->progressMegText();  // the text is set before the bar
                     });
    ASSERT_TRUE(boxes.waitForBoxes(1, 10000));
    // valueChanged is sent only when the value changes, so one entry means a single step from 0 to
    // 100. The progress text is rounded: 1024 bytes are 1024 / 1048576 = 0.00098 MB, shown as
    // 0.001.
    EXPECT_EQ(values, QList<int>{100});
    EXPECT_EQ(progress, QStringLiteral("0.001 MB Have downloaded:0.001 MB "));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unzip failed"));

    // A missing archive: "Download failed", nothing saved.
    m_server.removeRoute(ARCHIVE_PATH);
    QFile::remove(m_root + "/trv-0.0.024.zip");
    ASSERT_TRUE(waitFor([&] { return !w->isUpdateRunning(); }));
    ASSERT_TRUE(w->startUpdate(false, QString(), [w](bool ok, const QString& path, int mode) {
        w->checkUpdateDownloadResult(ok, path, mode);
    }));
    // The recorder is still the one from the first download, so this waits for two boxes in total
    // and the new one is at index 1.
    ASSERT_TRUE(boxes.waitForBoxes(2, 10000));
    EXPECT_EQ(boxes.boxes()[1].text, QStringLiteral("Download failed"));
    EXPECT_EQ(boxes.boxes()[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(waitFor([&] { return !w->updateDlg(); }));
    EXPECT_EQ(filesBelowRoot(), QStringList{"run/TRV470x Download Tool.ini"});
}

TEST_F(ToolUpdateTest, CheckUpdateDialogOffersDownloadAndUpdate)
{
    struct Case {
        const char* name;
        int version;
        bool update_enabled;
    };
    const Case cases[] = {{"same version", 23000, false}, {"newer version", 23001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveVersion("version=" + QByteArray::number(c.version) + "\nfileurl=" + ARCHIVE_PATH.toUtf8(), "Notes.");
        serveArchive(releaseArchiveBytes(m_keys, ReleaseSpec()));
        MainDlg* w = startWindow();
        QPointer<versionUpdateDlg> dlg = w->showCheckUpdateDlg();
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Check Update"));
        EXPECT_EQ(dlg->size(), QSize(460, 180));
        auto* dld = dlg->findChild<QPushButton*>(QStringLiteral("dldButton"));
        auto* update = dlg->findChild<QPushButton*>(QStringLiteral("updateButton"));
        auto* label = dlg->findChild<QLabel*>(QStringLiteral("checkMegLabel"));
        auto* text = dlg->findChild<QTextEdit*>(QStringLiteral("textEdit"));
        EXPECT_EQ(dld->text(), QStringLiteral("Download"));
        // The button becomes usable once the dialog's own check has its answer; the texts below
        // are complete only after that. Download is offered for the same version too, while Update
        // needs a newer one.
        ASSERT_TRUE(waitFor([&] { return dld->isEnabled(); }));
        EXPECT_EQ(update->isEnabled(), c.update_enabled);
        EXPECT_FALSE(label->isVisible());
        const QString plain = text->toPlainText();
        EXPECT_TRUE(plain.startsWith(QStringLiteral("Current version: TRV470x Download Tool V0.0.023\n") + QString(51, '=')))
            << qPrintable(plain);
        EXPECT_TRUE(plain.contains(QStringLiteral("Server Version: ") + app().version->getName(c.version)));
        EXPECT_TRUE(plain.contains(QString(86, '-') + QStringLiteral("\n"))) << qPrintable(plain);
        EXPECT_TRUE(plain.endsWith(QStringLiteral("\nNotes."))) << qPrintable(plain);

        // A plain download: the archive is kept under the server's name and shown.
        dld->click();
        EXPECT_EQ(label->text(), QStringLiteral("Download ..."));
        const QString archive = m_root + "/trv-0.0.024.zip";
        ASSERT_TRUE(waitFor([&] { return label->text().contains(QStringLiteral("Download successful")); }, 10000));
        EXPECT_EQ(label->text(), QStringLiteral("<font color=#00c800>Download successful</font>"));
        EXPECT_TRUE(QFile::exists(archive));
        EXPECT_EQ(m_shell.shownPaths().value(0), archive);
        EXPECT_TRUE(m_shell.started.isEmpty());
        EXPECT_TRUE(w->isVisible());
        dlg->close();
        EXPECT_TRUE(waitFor([&] {
            // Qt holds back a deferred deletion until control returns to the event loop it was
            // asked from. The test never returns there, so it sends these events itself; the
            // QPointer turns null when the dialog is gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dlg.isNull();
        }));  // deletes itself
        w->close();
        QFile::remove(archive);
        m_shell.shown.clear();
    }
}

TEST_F(ToolUpdateTest, ClosingDuringADownloadLeavesNoArchive)
{
    serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8());
    HttpRoute stalled;
    stalled.body = QByteArray(100000, 'z');
    // The server stops after 40000 of 100000 bytes, so the bar rests at 40 and the test can close
    // the window at a known point.
    stalled.stall_after = 40000;
    m_server.setRoute(ARCHIVE_PATH, stalled);
    app().update_timeouts = UpdateTimeouts{60000, 60000};  // only the close may end it
    MainDlg* w = startWindow();
    MessageBoxRecorder boxes;
    ASSERT_TRUE(w->startUpdate(false, QString(), [w](bool ok, const QString& path, int mode) {
        w->checkUpdateDownloadResult(ok, path, mode);
    }));
    ASSERT_TRUE(waitFor([&] { return w->updateDlg() && w->updateDlg()->progressValue() == 40; }, 10000));
    EXPECT_TRUE(QFile::exists(m_root + "/trv-0.0.024.zip.part"));
    QElapsedTimer t;
    t.start();
    w->close();
    // Far below the 60000 limits, so the close must have cancelled the transfer and not waited for
    // it to time out.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(w->isUpdateRunning());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(boxes.boxes().empty());
    // The partial file is gone, and unlike after an update the settings file is there: this was an
    // ordinary close, which saves.
    EXPECT_EQ(filesBelowRoot(), (QStringList{"run/TRV470x Download Tool.ini", "run/TRV470x Download Tool.temp"}));
}

TEST_F(ToolUpdateTest, BothChecksAndADownloadRunTogetherAndCloseStopsThem)
{
    serveVersion("version=24000\nfileurl=" + ARCHIVE_PATH.toUtf8());
    HttpRoute stalled;  // streams a while, then stalls: only the close ends it
    stalled.body = QByteArray(2 << 20, 'z');
    // Half of the 2 MiB body, so the bar stops at 50.
    stalled.stall_after = 1 << 20;
    m_server.setRoute(ARCHIVE_PATH, stalled);
    app().update_timeouts = UpdateTimeouts{60000, 60000};
    // startWindow is not used because it waits for the start-up check to end, and here the
    // dialog's check is meant to overlap with it. Only the file manager hook is replaced, as the
    // download never gets far enough to start a program.
    m_window = std::make_unique<MainDlg>(app());
    MainDlg* w = m_window.get();
    w->update_shell.show_in_file_manager = [](const QString&) {};
    w->show();
    // The dialog's check runs while the start-up check may still be running.
    ASSERT_TRUE(waitFor([&] { return w->isViewReady(); }));
    versionUpdateDlg* dlg = w->showCheckUpdateDlg();
    auto* dld = dlg->findChild<QPushButton*>(QStringLiteral("dldButton"));
    ASSERT_TRUE(waitFor([&] { return dld->isEnabled(); }));
    // Waiting for the button and then the hint shows that both checks got their answer and neither
    // displaced the other.
    ASSERT_TRUE(waitFor([&] { return w->updateHintButton()->isVisible(); }));
    dld->click();
    ASSERT_TRUE(waitFor([&] { return w->updateDlg() && w->updateDlg()->progressValue() == 50; }, 10000));
    w->close();
    EXPECT_FALSE(w->isUpdateRunning());
    EXPECT_FALSE(QFile::exists(m_root + "/trv-0.0.024.zip.part"));
}

} // namespace
