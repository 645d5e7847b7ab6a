// The menu bar on the real main window: texts, icons and shortcuts in both languages, the
// language switch, the lock while an operation runs, chips, rates, Exit, the user guide, the
// firmware export and the about box.
#include "gui_fixture.h"
#include "recording_desktop.h"

#include "main/main_dlg.h"
#include "menu/about_dlg.h"
#include "menu/menu_ctrl.h"
#include "workstation/dld_page_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "project/project_image.h"
#include "res/res_control.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Drives the real main window through its menu actions and checks what each one changes: the
// settings, the current chip, the marks, or the desktop calls, which a recorder catches. What a
// window reads while it is built, such as the language and the rate, is put in place before
// start(), and the test then triggers entries through the MenuCtrl that start() returns. stop()
// closes the window and resets the working folder and TRV_BASE_DIR, which lets one test run
// several cases. The recorder lives through all cases of a test, so its lists are cleared between
// them.
const QString EN_GUIDE = QStringLiteral("trv470x download tool user's guide.pdf");
const QString CN_GUIDE = QStringLiteral(u"TRV470x 烧录工具用户指南.pdf");
const QString FW_EXPORT = QStringLiteral("VEXA_V2.0026.4710.4711.bin");

bool marked(const QAction* a)
{
    // The menus show the current choice by giving its action an icon, so having one at all is what
    // counts, not which picture it is.
    return !a->icon().isNull();
}

QStringList menuTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    return titles;
}

// Records the chip passes of the download dialog.
class ChipRecorder : public DldPageCtrl {
public:
    ChipRecorder(DldPage& p, QStringList& log) : DldPageCtrl(p), m_log(log) {}
    // Both overrides only log and do not call the base class, so the log gives the order of the
    // calls and nothing else happens in this control.
    void reflashChipChange() override { m_log << "chip change"; }
    void checkChipSwitch() override { m_log << "chip switch"; }

private:
    // Held by reference, so the caller's list must outlive the recorder.
    QStringList& m_log;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so two failed reads would compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class MenuTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // A value inherited from the shell would send the search for shipped files to another
        // folder.
        qunsetenv("TRV_BASE_DIR");
    }
    void TearDown() override
    {
        stop();
        GuiTest::TearDown();
    }
    MenuCtrl& start()
    {
        window = startMainWindow();
        // The reference belongs to the current window and must not be used after stop().
        return *window->menuCtrl();
    }
    // Closes the window without writing settings and puts the environment back.
    void stop()
    {
        // Makes a second call harmless: the loops call stop() after each case and TearDown calls
        // it again.
        if (window) {
            // Set before close(), because closing is when the settings would be written.
            window->save_config = false;
            window->close();
            window.reset();
        }
        qunsetenv("TRV_BASE_DIR");
        // Leaves the temporary folder of a case before that folder is deleted, so the process does
        // not stand in a folder that is gone.
        QDir::setCurrent(work_dir.path());
    }

    // Declared before window and so destroyed after it, which keeps the recorder in place as long
    // as a window exists.
    DesktopGuard desktop;
    std::unique_ptr<MainDlg> window;
};

TEST_F(MenuTest, MenusInBothLanguages)
{
    MenuCtrl& menu = start();
    QMenuBar* bar = window->menuBar();
    EXPECT_EQ(menuTitles(bar), (QStringList{QStringLiteral(u"文件"), QStringLiteral(u"芯片"), QStringLiteral(u"连接"), QStringLiteral(u"帮助")}));
    EXPECT_TRUE(marked(menu.entries().chinese));
    EXPECT_FALSE(marked(menu.entries().english));

    menu.entries().english->trigger();
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("language_mode")), 1);
    // One build at the start and one for the switch.
    EXPECT_EQ(menu.buildCount(), 2);
    EXPECT_EQ(menuTitles(bar), (QStringList{"File", "Chip", "Connect", "Help"}));
    EXPECT_EQ(window->dldDlg()->appliedLanguage(), 1);

    const MenuCtrl::Entries& e = menu.entries();
    const QString chip = app().chip->chipCtrl().getName();
    struct Entry {
        const char* what;
        QAction* action;
        QString text;
        QString shortcut;
        bool icon;
    };
    // Submenus are checked through their menuAction(), which carries title, shortcut and icon like
    // a plain entry. In the icon column Chinese is false and English true, because English is the
    // current language at this point.
    const Entry entries[] = {
        {"language", e.language->menuAction(), "Language", "", true},
        {"chinese", e.chinese, QStringLiteral(u"中文"), "Ctrl+Alt+C", false},
        {"english", e.english, "English", "Ctrl+Alt+E", true},
        {"exit", e.exit, "Exit", "", true},
        {"current chip", e.cur_chip, "Current Chip: " + chip, "", true},
        {"switch chip", e.sel_chip->menuAction(), "Switch Chip", "", false},
        {"rate", e.rate->menuAction(), "Communication rate (1 MHz)", "", false},
        {"guide", e.guide, "Viewing the Help Document", "F1", true},
        {"check update", e.check_update, "Check Update", "Ctrl+Alt+V", true},
        {"export", e.export_fw, "Export VEXA2.0 firmware", "", true},
        {"about", e.about, "About", "Ctrl+Alt+A", true},
    };
    for (const Entry& en : entries) {
        SCOPED_TRACE(en.what);
        EXPECT_EQ(en.action->text(), en.text);
        EXPECT_EQ(en.action->shortcut().toString(), en.shortcut);
        EXPECT_EQ(!en.action->icon().isNull(), en.icon);
    }
    // Chips in catalogue order, the current one marked; eight rates, rate 0 marked.
    ASSERT_EQ(e.chips.size(), app().chip->getChipNameList().size());
    for (int i = 0; i < e.chips.size(); ++i) {
        EXPECT_EQ(e.chips.at(i)->text(), app().chip->getChipNameList().at(i));
        EXPECT_EQ(marked(e.chips.at(i)), e.chips.at(i)->text() == chip);
    }
    ASSERT_EQ(e.rates.size(), 8);
    EXPECT_EQ(e.rates.at(7)->text(), QStringLiteral("100 KHz"));
    EXPECT_TRUE(marked(e.rates.at(0)));

    // The language already current rebuilds nothing.
    menu.entries().english->trigger();
    EXPECT_EQ(menu.buildCount(), 2);

    menu.entries().chinese->trigger();
    EXPECT_EQ(menu.buildCount(), 3);
    EXPECT_EQ(menuTitles(bar).first(), QStringLiteral(u"文件"));
    EXPECT_EQ(menu.entries().rate->title(), QStringLiteral(u"通讯速率 (1 MHz)"));
    EXPECT_EQ(window->dldDlg()->appliedLanguage(), 0);
}

TEST_F(MenuTest, LockedMenusIgnoreEverythingButTheRate)
{
    MenuCtrl& menu = start();
    int quits = 0;
    // Puts a counter behind Exit, so a trigger that gets through is counted and does not end the
    // test process.
    menu.quit = [&quits] { ++quits; };
    const QString chip_before = app().chip->chipCtrl().getName();

    window->dldDlg()->setFaceEnable(false, DldPage::FACE_DLD_CUSTOM);
    EXPECT_FALSE(menu.isEnable());
    const MenuCtrl::Entries& e = menu.entries();
    e.english->trigger();
    e.chips.last()->trigger();
    e.exit->trigger();
    e.guide->trigger();
    e.export_fw->trigger();
    e.about->trigger();
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("language_mode")), 0);
    EXPECT_EQ(menu.buildCount(), 1);
    EXPECT_EQ(app().chip->chipCtrl().getName(), chip_before);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(desktop->opened.isEmpty());
    EXPECT_TRUE(desktop->revealed.isEmpty());
    // The about box is a window of the program itself and leaves no trace in the desktop recorder,
    // so the open windows are searched for it.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<AboutDlg*>(w) && w->isVisible());

    // Still under the lock: rate 3 must reach the window, the settings, the marks and the title.
    e.rates.at(3)->trigger();
    EXPECT_EQ(window->conRate(), 3);
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("con_rate")), 3);
    EXPECT_TRUE(marked(e.rates.at(3)));
    EXPECT_FALSE(marked(e.rates.at(0)));
    EXPECT_TRUE(e.rate->title().endsWith(QStringLiteral("(500 KHz)")));

    // A programmer function does not lock the menus; the end of the download unlocks them.
    window->dldDlg()->setFaceEnable(true, DldPage::FACE_DLD_CUSTOM);
    EXPECT_TRUE(menu.isEnable());
    window->dldDlg()->setFaceEnable(false, DldPage::FACE_FUNCTION);
    EXPECT_TRUE(menu.isEnable());
    // The same action that was ignored above now gets through, so the count goes from 0 to 1.
    e.exit->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuTest, RatesAndAStoredRateOutOfRange)
{
    struct Case {
        int stored;
        int shown;
    };
    // Eight rates make 0 to 7 the valid range: 5 is kept, while 9, -1 and 128 fall back to 0.
    for (const Case c : {Case{5, 5}, Case{9, 0}, Case{-1, 0}, Case{128, 0}}) {
        SCOPED_TRACE(c.stored);
        app().face_cfg->setConfig(QStringLiteral("con_rate"), c.stored);
        MenuCtrl& menu = start();
        EXPECT_EQ(window->conRate(), c.shown);
        // Takes the rate from the low seven bits. A -1 let through would give 127 here, but 128
        // would give 0 and pass, which is why conRate() and the marks are checked as well.
        EXPECT_EQ(window->connectCtrl()->checkParam() & 0x7F, c.shown);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(marked(menu.entries().rates.at(i)), i == c.shown);
        EXPECT_TRUE(menu.entries().rate->title().endsWith("(" + MenuCtrl::RATE_TEXTS.at(c.shown) + ")"));
        stop();
    }
}

TEST_F(MenuTest, ChoosingAChip)
{
    MenuCtrl& menu = start();
    QStringList log;
    // Put in after the start, so the log holds nothing from the building of the window.
    window->dldDlg()->setCtrl(DldPage::ROLL_CODE, new ChipRecorder(*window->dldDlg(), log));
    const QStringList names = app().chip->getChipNameList();
    ASSERT_GE(names.size(), 2);
    // Picks a chip that is not the current one: the last in the list, or the first when the last
    // is current. This is why two names are required.
    const QString other = names.last() == app().chip->chipCtrl().getName() ? names.first() : names.last();

    menu.entries().cur_chip->trigger();  // the current-chip entry does nothing
    EXPECT_TRUE(log.isEmpty());

    // A lock for the chip choice alone, set apart from the one that covers the menu bar during a
    // download.
    menu.setChipEditEnable(false);
    menu.entries().chips.at(names.indexOf(other))->trigger();
    EXPECT_NE(app().chip->chipCtrl().getName(), other);

    menu.setChipEditEnable(true);
    menu.entries().chips.at(names.indexOf(other))->trigger();
    EXPECT_EQ(app().chip->chipCtrl().getName(), other);
    EXPECT_TRUE(app().edit_project->isNameChip(other));
    EXPECT_EQ(app().face_cfg->getString(QStringLiteral("current_chip")), other);
    EXPECT_TRUE(menu.entries().cur_chip->text().endsWith(": " + other));
    for (QAction* a : menu.entries().chips)
        EXPECT_EQ(marked(a), a->text() == other);
    // Each pass runs once, and the change comes before the switch.
    EXPECT_EQ(log, (QStringList{"chip change", "chip switch"}));

    // The chip the edited project has already: no refresh of the page.
    log.clear();
    menu.entries().chips.at(names.indexOf(other))->trigger();
    EXPECT_TRUE(log.isEmpty());

    // The main window's chip signal moves the mark (from a worker, queued).
    window->sendChipUpdateView(names.first());
    // The signal is queued, so the text may still be the old one when the call returns; waitFor
    // gives it time to follow.
    ASSERT_TRUE(waitFor([&] { return menu.entries().cur_chip->text().endsWith(": " + names.first()); }));
    EXPECT_TRUE(marked(menu.entries().chips.first()));
    // An unknown name is shown as it stands, but it matches no entry, so no chip stays marked.
    window->sendChipUpdateView(QStringLiteral("no such chip"));
    ASSERT_TRUE(waitFor([&] { return menu.entries().cur_chip->text().endsWith(": no such chip"); }));
    for (QAction* a : menu.entries().chips)
        EXPECT_FALSE(marked(a));
}

TEST_F(MenuTest, ExitLeavesWithoutWritingTheSettings)
{
    MenuCtrl& menu = start();
    int quits = 0;
    menu.quit = [&quits] { ++quits; };
    menu.entries().exit->trigger();
    EXPECT_EQ(quits, 1);
    // Checked before stop() turns saving off, so it shows what Exit itself does.
    EXPECT_FALSE(QFile::exists(window->settingsFilePath()));
}

TEST_F(MenuTest, UserGuideIsCopiedOpenedOrShown)
{
    struct Case {
        const char* what;
        int language;
        bool local_res_copy;   // the working folder holds res/file/<guide>
        bool shipped;          // the tool's base folder holds the guide
        bool viewer;           // the desktop knows a program for PDF files
        bool open_ok;
        QString expect_file;   // relative to the working folder ("" when there is no guide)
        bool expect_open;
        bool expect_reveal;
        int expect_box;        // the icon of the one box; -1 for none
    };
    // expect_open is also true where opening fails, because the recorder logs the attempt; the
    // file manager then follows. Without a viewer no attempt is made and the guide is only shown
    // in its folder. With no guide at all a box with icon 3 is the whole result.
    const Case cases[] = {
        {"English, copied and opened", 1, false, true, true, true, EN_GUIDE, true, false, -1},
        {"Chinese, copied and opened", 0, false, true, true, true, CN_GUIDE, true, false, -1},
        {"opening fails: shown in the file manager, its path said", 1, false, true, true, false, EN_GUIDE, true, true, 1},
        {"no PDF viewer: shown in the file manager, its path said", 1, false, true, false, true, EN_GUIDE, false, true, 1},
        {"no PDF viewer, Chinese", 0, false, true, false, true, CN_GUIDE, false, true, 1},
        {"the working folder's own copy", 1, true, true, true, true, "res/file/" + EN_GUIDE, true, false, -1},
        {"nothing shipped: a box, nothing opened", 1, false, false, true, true, "", false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new, empty working folder for each case, so a guide copied by an earlier case cannot
        // satisfy this one.
        QTemporaryDir here;
        QDir::setCurrent(here.path());
        const QString name = c.language == 1 ? EN_GUIDE : CN_GUIDE;
        // A copy already in res/file is opened where it lies. Its content is just the word local,
        // so the comparison with the shipped guide at the end leaves this case out.
        if (c.local_res_copy) {
            QDir().mkpath(QStringLiteral("res/file"));
            QFile f("res/file/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("local");
        }
        // Declared outside the if, so the folder exists until the case is over. Pointing
        // TRV_BASE_DIR at it makes the search for the guide find nothing.
        QTemporaryDir empty_base;
        if (!c.shipped)
            qputenv("TRV_BASE_DIR", empty_base.path().toLocal8Bit());
        app().face_cfg->setConfig(QStringLiteral("language_mode"), c.language);
        desktop->opened.clear();
        desktop->revealed.clear();
        desktop->boxes.clear();
        desktop->open_result = c.open_ok;
        desktop->can_open = c.viewer;

        MenuCtrl& menu = start();
        menu.entries().guide->trigger();

        const QString expect = c.expect_file.isEmpty() ? QString() : here.filePath(c.expect_file);
        EXPECT_EQ(desktop->opened, c.expect_open ? QStringList{expect} : QStringList());
        EXPECT_EQ(desktop->revealed, c.expect_reveal ? QStringList{expect} : QStringList());
        // ASSERT rather than EXPECT, because the lines below read the first box.
        ASSERT_EQ(desktop->boxes.size(), c.expect_box >= 0 ? 1 : 0);
        if (c.expect_box >= 0) {
            EXPECT_EQ(desktop->boxes.first().icon, c.expect_box);
        }
        if (c.expect_reveal) {
            // The message names the guide's place in the operator's language.
            EXPECT_EQ(desktop->boxes.first().meg, QDir::toNativeSeparators(expect));
            EXPECT_EQ(desktop->boxes.first().txt, c.language == 1
                                                      ? QStringLiteral("No program to open PDF files was found. The user's guide is here:")
                                                      : QStringLiteral(u"没有找到打开 PDF 文件的程序。用户指南在："));
        }
        if (!c.expect_file.isEmpty() && !c.local_res_copy) {
            const QString key = c.language == 1 ? QStringLiteral("en_doc") : QStringLiteral("cn_doc");
            EXPECT_EQ(readFile(expect), readFile(ResControl().getResFileRealPath(key)));
        }
        stop();
    }
}

TEST_F(MenuTest, FirmwareExportBySelfMode)
{
    // Read before the cases change the working folder and TRV_BASE_DIR, so the expected bytes come
    // from the real base folder. The check for emptiness keeps a failed read from matching a
    // failed export.
    const QByteArray shipped = readFile(ResControl().getResFileRealPath(QStringLiteral("vexa_boot_app")));
    ASSERT_FALSE(shipped.isEmpty());
    struct Case {
        const char* what;
        int self_mode;
        bool shipped;
        QString expect_target;  // relative to the parent of the working folder
    };
    const Case cases[] = {
        {"single-file build: the working folder", Function::SELF_MODE_FILE, true, "work/" + FW_EXPORT},
        {"folder build: one folder higher", Function::SELF_MODE_FOLDER, true, FW_EXPORT},
        {"nothing shipped: a box", Function::SELF_MODE_FILE, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        // The working folder is a subfolder of the temporary one, so a target one level higher
        // still lies inside it and is removed with it.
        QDir(top.path()).mkpath(QStringLiteral("work"));
        QDir::setCurrent(top.filePath(QStringLiteral("work")));
        QTemporaryDir empty_base;
        if (!c.shipped)
            qputenv("TRV_BASE_DIR", empty_base.path().toLocal8Bit());
        desktop->revealed.clear();
        desktop->boxes.clear();
        // An older export is replaced.
        QFile old(top.filePath(c.expect_target.isEmpty() ? "work/" + FW_EXPORT : c.expect_target));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older export");
        old.close();

        MenuCtrl& menu = start();
        // The hook is asked when the entry is triggered, so setting it after start() is early
        // enough.
        menu.self_mode = [&c] { return c.self_mode; };
        menu.entries().export_fw->trigger();

        if (c.expect_target.isEmpty()) {
            EXPECT_TRUE(desktop->revealed.isEmpty());
            ASSERT_EQ(desktop->boxes.size(), 1);
            EXPECT_EQ(desktop->boxes.first().icon, 3);
            EXPECT_EQ(readFile(old.fileName()), QByteArray("older export"));
        } else {
            const QString target = top.filePath(c.expect_target);
            EXPECT_EQ(desktop->revealed, QStringList{target});
            EXPECT_EQ(readFile(target), shipped);
            EXPECT_TRUE(desktop->boxes.isEmpty());
        }
        stop();
    }
}

TEST_F(MenuTest, AboutBox)
{
    app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    MenuCtrl& menu = start();
    menu.entries().about->trigger();
    AboutDlg* about = nullptr;
    // The search can run only because the entry shows the box and returns. A dialog with its own
    // event loop would hold the test inside trigger().
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* a = qobject_cast<AboutDlg*>(w); a && a->isVisible())
            about = a;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About TRV470x Download Tool"));
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    // A size equal to the maximum means that the box cannot be enlarged.
    EXPECT_EQ(about->size(), about->maximumSize());
    auto* text = about->findChild<QLabel*>(QStringLiteral("textLabel"));
    EXPECT_EQ(text->text(), QStringLiteral("<b><font color=#0000ff size=5>TRV470x Download Tool V0.0.023</font></b>"
                                           "<br><br>Copyright (C) TRELVIC. All rights reserved.<br><br>"
                                           "Release Date: 2025-11-20 10:31:57"));
    EXPECT_FALSE(about->findChild<QLabel*>(QStringLiteral("logoLabel"))->pixmap(Qt::ReturnByValue).isNull());
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("okButton"));
    EXPECT_EQ(ok->text(), QStringLiteral("Ok"));
    ok->click();
    // The box is read after the click, so closing must not delete it at once.
    EXPECT_FALSE(about->isVisible());
}
